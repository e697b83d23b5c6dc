// Checks of written archives that do not go through the zip layer under test: the local headers
// read straight from the bytes, zlib inflating an entry's raw stream, and unzip and Python's
// zipfile testing the whole archive.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/zip.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::test {

// One local header and the bytes after it, as stored.
struct LocalEntry {
    std::string name;
    std::uint16_t version = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::string raw;
};

inline std::uint32_t zip_le(std::string_view d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(d[at + static_cast<std::size_t>(k)]);
    return v;
}

// The local entries from the start of the archive up to its central directory; empty when a
// header does not fit (the sizes are the local header's own: no data descriptors).
inline std::vector<LocalEntry> local_entries(std::string_view zip) {
    std::vector<LocalEntry> out;
    std::size_t at = 0;
    while (at + 30 <= zip.size() && zip.substr(at, 4) == std::string_view("PK\3\4", 4)) {
        LocalEntry e;
        e.version = static_cast<std::uint16_t>(zip_le(zip, at + 4, 2));
        e.flags = static_cast<std::uint16_t>(zip_le(zip, at + 6, 2));
        e.method = static_cast<std::uint16_t>(zip_le(zip, at + 8, 2));
        e.crc = zip_le(zip, at + 14, 4);
        const std::size_t packed = zip_le(zip, at + 18, 4);
        e.size = zip_le(zip, at + 22, 4);
        const std::size_t name = zip_le(zip, at + 26, 2);
        const std::size_t extra = zip_le(zip, at + 28, 2);
        const std::size_t data = at + 30 + name + extra;
        if (data + packed > zip.size()) return {};
        e.name = zip.substr(at + 30, name);
        e.raw = zip.substr(data, packed);
        out.push_back(std::move(e));
        at = data + packed;
    }
    return out;
}

// A raw deflate stream inflated by zlib; none when it is not one whole stream.
inline std::optional<std::string> zlib_inflate(std::string_view raw) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    char buf[1 << 16];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

inline std::uint32_t zlib_crc(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The document LibreOffice made for the fuzz corpus.
inline std::filesystem::path libreoffice_docx() {
    return std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/docx/libreoffice.docx";
}

// One entry of a zip file inflated; empty when it is not there.
inline std::string zip_entry(const std::filesystem::path& path, std::string_view name) {
    auto archive = zip::Archive::open(std::make_shared<const std::string>(read_bytes(path)));
    if (!archive) return {};
    auto index = archive->find(name);
    if (!index) return {};
    auto bytes = archive->read(*index);
    return bytes ? std::move(*bytes) : std::string();
}

// The main part of LibreOffice's document with its body repeated to at least `size` bytes: a
// long document as a word processor writes it.
inline std::string long_document(std::size_t size) {
    const std::string xml = zip_entry(libreoffice_docx(), "word/document.xml");
    const auto open = xml.find("<w:body>");
    const auto close = xml.find("<w:sectPr");
    if (open == std::string::npos || close == std::string::npos) return {};
    const std::string body = xml.substr(open + 8, close - open - 8);
    std::string out = xml.substr(0, open + 8);
    while (out.size() < size) out += body;
    return out + xml.substr(close);
}

// Whether unzip and Python's zipfile both test every entry of the archive as sound.
inline bool others_accept(std::string_view zip) {
    ScratchDir dir;
    const auto path = dir / "check.zip";
    write_bytes(path, zip);
    const bool unzip = run_tool({"unzip", "-tq", path.string()}, 60) == 0;
    const bool python = run_tool({"python3", "-c",
                                  "import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                  "    sys.exit(1 if z.testzip() is not None else 0)\n",
                                  path.string()},
                                 60) == 0;
    return unzip && python;
}

struct MadeArchive {
    const char* what;
    const char* command;  // run in a folder holding a.xml, b.xml and c.bin; writes src.zip
};

// Archives as Info-ZIP and Python write them: extra fields, data descriptors after streamed
// entries, entry and archive comments, stored and deflated entries.
inline const MadeArchive kMadeArchives[] = {
    {"Info-ZIP, extra fields", "zip -q src.zip a.xml b.xml c.bin"},
    {"Info-ZIP streamed: data descriptors", "zip -q - a.xml b.xml c.bin > src.zip"},
    {"Info-ZIP, stored and deflated", "zip -q -0 src.zip c.bin && zip -q -9 src.zip a.xml b.xml"},
    {"Python, comments and a data descriptor",
     "python3 -c \"import zipfile\n"
     "with zipfile.ZipFile('src.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "    z.comment = b'archive words'\n"
     "    for n in ('a.xml', 'b.xml', 'c.bin'):\n"
     "        z.write(n)\n"
     "        z.getinfo(n).comment = b'about ' + n.encode()\n"
     "    with z.open('streamed.xml', 'w') as f:\n"
     "        f.write(b'<s>' * 5000)\n\""},
};

}  // namespace ovisto::test
