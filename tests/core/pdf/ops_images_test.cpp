/*
 * Checks that JPEG and PNG files turn into a PDF with the expected image data, and that refused
 * input leaves no output file. The helpers build images in memory, with stb or chunk by chunk
 * where stb can't produce the wanted header, and ImageMagick makes the rest. Inputs go into a
 * temporary directory and are converted there. Successful conversions are read back through qpdf,
 * pdfimages and pdfinfo, with img2pdf as the yardstick for size and pixels, so those programs must
 * be installed. The last test hands bytes straight to the JPEG header parser.
 */
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <set>

#include "core/pdf/ops.hpp"
#include "core/pdf/ops_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::ops {
namespace {

// Takes the length explicitly because encoded image data holds zero bytes, which would end a C
// string early.
void append(std::string& out, const void* data, int size) { out.append(static_cast<const char*>(data), size); }

// The pixel string must hold w * h * comp bytes: stb reads that many from the bare pointer and
// can't see the string's size. Rows are packed without padding, hence the stride of w * comp.
std::string encode_png(int w, int h, int comp, const std::string& pixels) {
    std::string out;
    // stb takes a plain function pointer, so the lambda can't capture; the output string travels
    // through the context pointer instead. Appending keeps the result right however many pieces
    // stb delivers.
    stbi_write_png_to_func([](void* ctx, void* data, int size) { append(*static_cast<std::string*>(ctx), data, size); },
                           &out, w, h, comp, pixels.data(), w * comp);
    return out;
}

// Encodes a generated picture, the same on every run, so that tests can compare exact bytes
// without a stored sample file.
std::string encode_jpeg(int w, int h, int comp) {
    std::string pixels(static_cast<std::size_t>(w) * h * comp, '\0');
    // Multiplying by 7 makes neighbouring bytes differ, and the second term alters the pattern
    // every 4096 bytes, so the picture is not flat. For i = 4096 the value is 0x7000 ^ 1, whose
    // low byte is 1, where i = 0 gives 0.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 7) ^ (i / 4096));
    std::string out;
    stbi_write_jpg_to_func([](void* ctx, void* data, int size) { append(*static_cast<std::string*>(ctx), data, size); },
                           &out, w, h, comp, pixels.data(), 85);
    return out;
}

// The CRC-32 that closes every PNG chunk, worked out bit by bit without a table. Decoders compare
// it, so a wrong value would get the hand-built files rejected for the wrong reason.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Subtracting the low bit from zero gives a mask of all ones when the bit is 1 and zero
        // otherwise, so the polynomial is mixed in only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its integers with the most significant byte first: 100000 is 0x000186A0 and becomes
// 00 01 86 A0.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers type and data together. With empty
// data, as in IEND, a chunk is 12 bytes: four each for length, type and checksum.
std::string chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG with a palette (colour type 3) or any header, its image data in one stored deflate block.
std::string raw_png(std::uint32_t w, std::uint32_t h, char color_type, const std::string& palette,
                    const std::string& scanlines) {
    // After width and height come the bit depth of 8, the colour type, then zeros for compression
    // method, filter method and no interlacing. The braces build the string from single chars, so
    // the zeros are kept.
    std::string ihdr = be32(w) + be32(h) + std::string{8, color_type, 0, 0, 0};
    // Adler-32, the checksum at the end of a zlib stream: a starts at 1 and sums the bytes, b sums
    // the successive values of a. For the bytes 0, 0, 1 this ends with a = 2 and b = 4, stored as
    // 00 04 00 02.
    std::uint32_t a = 1, b = 0;
    for (unsigned char ch : scanlines) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    // A stored deflate block has a 16-bit length, so the scanlines, filter bytes included, must
    // not exceed 65535 bytes.
    const auto n = static_cast<std::uint16_t>(scanlines.size());
    // Two bytes of zlib header, then 01 for a final stored block, then the length and its
    // complement with the low byte first. Three bytes of scanlines give 03 00 FC FF. A decoder
    // rejects the block if the two don't match.
    std::string z = std::string{0x78, 0x01, 0x01} + std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8),
                                                                 static_cast<char>(~n & 0xFF), static_cast<char>((~n >> 8) & 0xFF)} +
                    scanlines + be32((b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    png += chunk("IHDR", ihdr);
    // The palette has to come before the image data. An empty one is left out, which is right for
    // colour types that don't index.
    if (!palette.empty()) png += chunk("PLTE", palette);
    png += chunk("IDAT", z) + chunk("IEND", "");
    return png;
}

// pdfimages -list: one (width, height, colour, object) per image use.
struct Listed {
    int width = 0, height = 0;
    std::string color;
    int object = 0;
};
// Parses the table by splitting on white space. When the program prints nothing the result is
// empty, so callers assert the size before they index.
std::vector<Listed> listed(const std::filesystem::path& pdf) {
    test::Ran r = test::run({"pdfimages", "-list", pdf.string()});
    std::vector<Listed> out;
    std::istringstream lines(r.out);
    std::string line;
    // The first two lines are the column titles and a row of dashes, not images.
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string page, num, type, color;
        Listed l;
        f >> page >> num >> type >> l.width >> l.height >> l.color;
        std::string comp, bpc, enc, interp;
        // Four columns are read only to get past them: the object number is the eleventh.
        f >> comp >> bpc >> enc >> interp >> l.object;
        out.push_back(l);
    }
    return out;
}

TEST(ImagesToPdf, JpegPassesThroughOnALandscapePage) {
    test::TempDir dir;
    const auto jpg = dir / "photo.jpg", out = dir / "photo.pdf";
    const std::string bytes = encode_jpeg(4000, 3000, 3);
    test::write_file(jpg, bytes);
    auto header = jpeg_header(bytes);
    ASSERT_TRUE(header);
    // Width comes before height here, though the JPEG frame header stores them the other way
    // round.
    EXPECT_EQ(*header, (JpegHeader{"/DeviceRGB", 4000, 3000}));

    ASSERT_TRUE(images_to_pdf({jpg}, out, CancelToken()));
    EXPECT_TRUE(test::qpdf_check(out));
    EXPECT_EQ(test::read_all(out).substr(0, 8), "%PDF-1.5");
    test::Ran info = test::run({"pdfinfo", out.string()});
    // The page is A4 turned on its side, because the picture is wider than it is high.
    EXPECT_NE(info.out.find("841.89 x 595.276"), std::string::npos) << info.out;
    ASSERT_EQ(test::run({"pdfimages", "-j", out.string(), (dir / "x").string()}).status, 0);
    EXPECT_EQ(test::read_all(dir / "x-000.jpg"), bytes) << "the JPEG is stored as it is";
    const std::string shown = test::run({"qpdf", "--qdf", out.string(), "-"}).out;
    // The height limits the scale: 595.276 points high makes the picture 793.70 wide, and half of
    // the 48.19 left over on the 841.89 point page is the 24.09 margin on the left.
    EXPECT_NE(shown.find(" 0 0 595.276 24.09"), std::string::npos);
}

TEST(ImagesToPdf, DecodedImagesKeepGrayAndFlattenAlpha) {
    test::TempDir dir;
    // Gray with alpha: black at alpha 128, then a fully transparent pixel.
    const auto gray = dir / "gray.png", palette = dir / "palette.png", rgb = dir / "rgb.png", out = dir / "out.pdf";
    // Each pixel is a gray value followed by its alpha, so these four bytes are two pixels: 0 at
    // alpha 128 and 200 at alpha 0.
    test::write_file(gray, encode_png(2, 1, 2, std::string{0, char(128), char(200), 0}));
    // The palette is red, then blue. The single scanline is a filter byte of 0 followed by the
    // indexes 0 and 1.
    test::write_file(palette, raw_png(2, 1, 3, std::string{char(255), 0, 0, 0, 0, char(255)}, std::string{0, 0, 1}));
    test::write_file(rgb, encode_png(1000, 1000, 3, std::string(3000000, char(90))));
    ASSERT_TRUE(images_to_pdf({gray, palette, rgb}, out, CancelToken()));
    EXPECT_TRUE(test::qpdf_check(out));
    auto images = listed(out);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].color, "gray");
    EXPECT_EQ(images[1].color, "index") << "a palette stays indexed";
    EXPECT_EQ(images[2].color, "rgb");
    EXPECT_EQ(test::run({"pdfimages", "-f", "1", "-l", "1", out.string(), (dir / "g").string()}).status, 0);
    // pdfimages writes the gray samples out as a colour PPM.
    const std::string ppm = test::read_all(dir / "g-000.ppm");
    // Without this guard a shorter file would make the subtraction below wrap around, and substr
    // would throw instead of reporting a failed expectation.
    ASSERT_GE(ppm.size(), 6u);
    // Blended onto white: black at alpha 128 leaves 255 - 128 = 127, and the fully transparent
    // pixel is 255 whatever its stored gray of 200. Each value appears three times, once per
    // colour channel.
    EXPECT_EQ(ppm.substr(ppm.size() - 6), (std::string{char(127), char(127), char(127), char(255), char(255), char(255)}));
    const std::string shown = test::run({"qpdf", "--qdf", out.string(), "-"}).out;
    // A square picture fills the 595.276 point width of an upright A4 page and is centred in the
    // height: (841.89 - 595.276) / 2 = 123.307.
    EXPECT_NE(shown.find("595.276 0 0 595.276 0 123.307 cm"), std::string::npos);

    // Four bytes go in and three come out per pixel. The third pixel is opaque, so its 1, 2, 3
    // must come through unchanged, with no rounding loss.
    EXPECT_EQ(flatten_alpha(std::string{0, 0, 0, char(128), 10, 20, 30, 0, 1, 2, 3, char(255)}),
              (std::string{char(127), char(127), char(127), char(255), char(255), char(255), 1, 2, 3}));
}

TEST(ImagesToPdf, RefusalsLeaveNoOutput) {
    test::TempDir dir;
    const auto huge = dir / "huge.png", text = dir / "notes.png", ok = dir / "ok.png", out = dir / "out.pdf";
    // The header claims 10,000,000,000 pixels while the file carries only 16 bytes of scanlines,
    // so the refusal has to come from the declared size, and the test needs no memory for a real
    // picture of that size.
    test::write_file(huge, raw_png(100000, 100000, 2, "", std::string(16, '\0')));
    test::write_file(text, "just some text");
    test::write_file(ok, encode_png(1, 1, 3, std::string(3, '\0')));

    // The good image goes first, so the failure comes when the conversion already has one
    // acceptable input.
    auto big = images_to_pdf({ok, huge}, out, CancelToken());
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().display(), "pdf error: " + huge.string() +
                                         ": the image has 100000x100000 pixels, more than the limit of 268435456");
    auto junk = images_to_pdf({text}, out, CancelToken());
    ASSERT_FALSE(junk);
    // rfind with position 0 is a test for a prefix. Only the file name is fixed; the reason that
    // follows it is left open.
    EXPECT_EQ(junk.error().text.rfind(text.string() + ": ", 0), 0u) << junk.error().text;
    auto missing = images_to_pdf({dir / "gone.png"}, out, CancelToken());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::Io));
    EXPECT_EQ(images_to_pdf({}, out, CancelToken()).error().display(), "pdf error: no images to convert");
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_TRUE(images_to_pdf({ok}, out, cancelled).error().is(ErrorKind::Cancelled));
    // One check after the five refused calls is enough, since they all name the same output path.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ImagesToPdf, CmykJpegGoesInAsItIsAndATruncatedOneIsRefused) {
    test::TempDir dir;
    const auto cmyk = dir / "cmyk.jpg", rgb = dir / "rgb.jpg", cut = dir / "cut.jpg", out = dir / "out.pdf";
    // ImageMagick makes this one because stb's JPEG writer has no CMYK output.
    test::Ran made = test::run({"convert", "-size", "300x200", "gradient:cyan-yellow", "-colorspace", "CMYK",
                                "-quality", "85", cmyk.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string bytes = test::read_all(cmyk);
    auto header = jpeg_header(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->color_space, "/DeviceCMYK");
    EXPECT_TRUE(jpeg_complete(bytes));
    ASSERT_TRUE(images_to_pdf({cmyk}, out, CancelToken()));
    EXPECT_TRUE(test::qpdf_check(out));
    ASSERT_EQ(test::run({"pdfimages", "-j", out.string(), (dir / "x").string()}).status, 0);
    EXPECT_EQ(test::read_all(dir / "x-000.jpg"), bytes) << "the CMYK JPEG is stored as it is";
    // No larger than img2pdf's file of the same image.
    const auto peer = dir / "peer.pdf";
    ASSERT_EQ(test::run({"img2pdf", "-o", peer.string(), cmyk.string()}).status, 0);
    // Ten percent of slack, in integer arithmetic: a peer of 1000 bytes allows up to 1100.
    EXPECT_LE(std::filesystem::file_size(out), std::filesystem::file_size(peer) * 11 / 10);
    // The inversion, where there is one, is undone as the peer undoes it.
    const bool inverted = test::run({"qpdf", "--qdf", out.string(), "-"}).out.find("/Decode [") != std::string::npos;
    EXPECT_EQ(inverted, test::run({"qpdf", "--qdf", peer.string(), "-"}).out.find("/Decode [") != std::string::npos);
    // Three answers have to agree: what the header parser found, what our PDF declares and what
    // the peer's PDF declares. A Decode array that is missing or not needed would show the picture
    // in negative.
    EXPECT_EQ(inverted, header->inverted);

    // Cut short, anywhere past the header: refused with the file named, no output.
    std::filesystem::remove(out);
    const std::string whole = encode_jpeg(400, 300, 3);
    test::write_file(rgb, whole);
    // The cuts below count as truncated only if the uncut image really ends with its end marker.
    ASSERT_TRUE(whole.ends_with("\xFF\xD9"));
    // One cut near the end of the data, one halfway and one early on, since the parser may notice
    // each in a different way.
    for (std::size_t keep : {whole.size() - 42, whole.size() / 2, std::size_t{700}}) {
        SCOPED_TRACE(keep);
        test::write_file(cut, whole.substr(0, keep));
        EXPECT_EQ(jpeg_end(whole.substr(0, keep)), JpegEnd::Cut);
        EXPECT_FALSE(jpeg_complete(whole.substr(0, keep)));
        // The whole image comes first and the cut one second, so the message must name the input
        // at fault and not simply the first.
        auto r = images_to_pdf({rgb, cut}, out, CancelToken());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "pdf error: " + cut.string() + ": the JPEG image is truncated");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_TRUE(jpeg_complete(whole));
    // Looking only at the last two bytes of the file would fail here: the end marker has to be
    // found where the image data stops.
    EXPECT_TRUE(jpeg_complete(whole + std::string(100, '\0'))) << "bytes after the end are no harm";
    EXPECT_EQ(jpeg_end(whole), JpegEnd::Marked);
}

// Many writers leave the end marker out of a whole image: it goes in as it is, the marker
// added; one cut short in the middle of its data is still refused.
TEST(ImagesToPdf, AJpegWithoutItsEndMarkerGoesIn) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> convert;  // ImageMagick's options
    };
    const Case cases[] = {
        {"baseline", {"-quality", "85"}},
        {"progressive", {"-quality", "85", "-interlace", "JPEG"}},
        {"restart intervals", {"-quality", "85", "-define", "jpeg:restart-interval=1"}},
        {"grey", {"-colorspace", "Gray", "-quality", "70"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = dir / "made.jpg", unmarked = dir / "unmarked.jpg", out = dir / "out.pdf";
        // The fixed seed makes the random fractal repeatable, so the cuts fall in the same places
        // on each run with the same ImageMagick.
        std::vector<std::string> argv = {"convert", "-seed", "7", "-size", "240x160", "plasma:fractal"};
        argv.insert(argv.end(), c.convert.begin(), c.convert.end());
        argv.push_back(made.string());
        const test::Ran r = test::run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string whole = test::read_all(made);
        ASSERT_TRUE(whole.ends_with("\xFF\xD9"));
        // Drops exactly the two bytes of the end marker; all of the picture's data is still there.
        const std::string without = whole.substr(0, whole.size() - 2);
        test::write_file(unmarked, without);
        EXPECT_EQ(jpeg_end(without), JpegEnd::Unmarked);
        ASSERT_TRUE(images_to_pdf({unmarked}, out, CancelToken()));
        EXPECT_TRUE(test::qpdf_check(out));
        ASSERT_EQ(test::run({"pdfimages", "-j", out.string(), (dir / "x").string()}).status, 0);
        // Compared with the whole file and not the unmarked input: the two missing bytes must have
        // been put back.
        EXPECT_EQ(test::read_all(dir / "x-000.jpg"), whole) << "the image as it is, its end marker added";
        std::filesystem::remove(out);
        // Half of its data gone, or (progressive) its last scan: refused.
        std::vector<std::string> cuts = {without.substr(0, without.size() / 2 + 300)};
        // Finds the last start-of-scan marker. A baseline file has a single scan, so first and
        // last coincide and no second cut is made. Compressed data can't imitate the marker, as
        // JPEG follows an FF data byte with 00.
        if (const std::size_t last_scan = without.rfind("\xFF\xDA"); last_scan > without.find("\xFF\xDA"))
            cuts.push_back(without.substr(0, last_scan));
        // Makes sure the progressive case really has several scans; otherwise the cut before the
        // last one would be skipped unnoticed.
        EXPECT_EQ(cuts.size(), std::string_view(c.name) == "progressive" ? 2u : 1u);
        for (const std::string& cut : cuts) {
            test::write_file(unmarked, cut);
            EXPECT_EQ(jpeg_end(cut), JpegEnd::Cut) << cut.size();
            EXPECT_FALSE(images_to_pdf({unmarked}, out, CancelToken()));
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

TEST(ImagesToPdf, PngsGoInWithTheirPredictorsAndPalettes) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> make;  // ImageMagick's arguments before the output
        const char* color;
    };
    // One case for each way a PNG stores its pixels: direct colour, gray samples and palette
    // indexes. The last field is what pdfimages has to report, so a picture expanded to RGB on the
    // way in fails.
    const std::vector<Case> cases = {
        {"rgb.png", {"-size", "640x480", "gradient:#204080-#f0c020", "-swirl", "90", "-alpha", "off", "-define", "png:color-type=2"}, "rgb"},
        {"gray.png", {"-size", "640x480", "radial-gradient:white-black", "-alpha", "off", "-define", "png:color-type=0"}, "gray"},
        {"palette.png", {"-size", "640x480", "gradient:red-blue", "-swirl", "120", "-alpha", "off", "-colors", "16", "PNG8:"}, "index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two PDF names are the same in each round, so from the second round on the conversion
        // has to replace an existing file.
        const auto png = dir / c.name, out = dir / "ours.pdf", peer = dir / "peer.pdf";
        std::vector<std::string> argv{"convert"};
        argv.insert(argv.end(), c.make.begin(), c.make.end());
        // ImageMagick reads the format prefix and the path as one argument, so here the path is
        // glued on; the other cases take it as an argument of its own.
        if (argv.back() == "PNG8:") argv.back() += png.string();
        else argv.push_back(png.string());
        test::Ran made = test::run(argv);
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_TRUE(images_to_pdf({png}, out, CancelToken()));
        EXPECT_TRUE(test::qpdf_check(out));
        auto images = listed(out);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].color, c.color);
        ASSERT_EQ(test::run({"img2pdf", "-o", peer.string(), png.string()}).status, 0);
        EXPECT_LE(std::filesystem::file_size(out), std::filesystem::file_size(peer) * 11 / 10)
            << std::filesystem::file_size(out) << " bytes against img2pdf's " << std::filesystem::file_size(peer);
        // The same pixels as the peer's image, as pdfimages decodes them.
        std::filesystem::remove_all(dir / "a");
        // Both directories are emptied for each round, so that pictures extracted in the round
        // before can't be compared again.
        std::filesystem::remove_all(dir / "b");
        std::filesystem::create_directories(dir / "a");
        std::filesystem::create_directories(dir / "b");
        ASSERT_EQ(test::run({"pdfimages", out.string(), (dir / "a" / "x").string()}).status, 0);
        ASSERT_EQ(test::run({"pdfimages", peer.string(), (dir / "b" / "x").string()}).status, 0);
        // Both extractions use the prefix x and pdfimages numbers its files, so the same name
        // stands for the same image on either side.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "a")) {
            const std::string ours = test::read_all(entry.path());
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(ours, test::read_all(dir / "b" / entry.path().filename())) << entry.path().filename();
        }

        // Cut short: refused with the file named.
        const std::string whole = test::read_all(png);
        const auto cut = dir / "cut.png";
        // The first cut removes just the 12 bytes of the closing IEND chunk. The pixels are all
        // still there, yet the file must be refused.
        for (std::size_t keep : {whole.size() - 12, whole.size() / 2}) {
            test::write_file(cut, whole.substr(0, keep));
            auto r = images_to_pdf({cut}, out, CancelToken());
            ASSERT_FALSE(r) << keep;
            EXPECT_TRUE(r.error().display().starts_with("pdf error: " + cut.string() + ": the PNG image is truncated"))
                << r.error().display();
        }
    }
}

TEST(ImagesToPdf, JpegHeaderTable) {
    const std::string rgb = encode_jpeg(8, 4, 3);
    EXPECT_EQ(jpeg_header(rgb), (JpegHeader{"/DeviceRGB", 8, 4}));
    // A gray frame behind an APP0 segment and fill bytes.
    std::string gray = "\xFF\xD8\xFF\xE0";
    // The APP0 length of 4 counts its own two bytes plus J and F. Extra FF bytes may precede a
    // marker, here C2 for a progressive frame. Its fields are length 11, 8 bits per sample, height
    // 6, width 5 and one component, which is why the expected size reads 5, 6.
    gray += std::string{0, 4, 'J', 'F'} + "\xFF\xFF\xFF\xC2" + std::string{0, 11, 8, 0, 6, 0, 5, 1, 1, 0x11, 0};
    EXPECT_EQ(jpeg_header(gray), (JpegHeader{"/DeviceGray", 5, 6}));
    // CMYK: a frame header with four components, inverted behind Adobe's APP14 segment.
    std::string cmyk = "\xFF\xD8\xFF\xC0";
    cmyk += std::string{0, 17, 8, 0, 4, 0, 4, 4} + std::string(12, '\1');
    EXPECT_EQ(jpeg_header(cmyk), (JpegHeader{"/DeviceCMYK", 4, 4, false}));
    // The segment length of 14 is made up of its own two bytes, the five letters and seven zeros.
    std::string adobe = std::string("\xFF\xD8\xFF\xEE") + std::string{0, 14} + "Adobe" + std::string(7, '\0');
    // Skips the start marker of the copied image, as the new string already has one, so the
    // segment lands in front of the frame header.
    adobe += cmyk.substr(2);
    EXPECT_EQ(jpeg_header(adobe), (JpegHeader{"/DeviceCMYK", 4, 4, true}));
    std::string twelve = cmyk;
    // Byte 6 is the sample precision and byte 11 the number of components. Three components would
    // otherwise be accepted, which leaves the 12-bit samples as the reason for the refusal.
    twelve[6] = 12;
    twelve[11] = 3;
    EXPECT_FALSE(jpeg_header(twelve));
    // The declared length is 0x4000, or 16384, in a string of 8 bytes. The explicit count keeps
    // the zero byte, where a plain literal would stop.
    EXPECT_FALSE(jpeg_header(std::string("\xFF\xD8\xFF\xE0\x40\x00xx", 8))) << "a segment past the end";
    // Five bytes end in the middle of the first segment's length field, so a parser that reads
    // both length bytes unchecked would run past the end.
    EXPECT_FALSE(jpeg_header(rgb.substr(0, 5)));
    EXPECT_FALSE(jpeg_header(encode_png(1, 1, 3, std::string(3, '\0'))));
    EXPECT_EQ(image_dictionary(3, 2, "/DeviceGray"),
              "<< /Type /XObject /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
}

}  // namespace
}  // namespace ovisto::ops
