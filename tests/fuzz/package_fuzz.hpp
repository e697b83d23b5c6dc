// One input of the package fuzzer, shared by the libFuzzer target and the corpus replay test:
// open, read every part (XML parts parsed, relationships and content types loaded), patch,
// finish, and reopen what was written, which must work whenever finishing did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/document/package/opc.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::fuzz {

inline void package_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::document;
    // The product's own caps, so that the fuzzer tries exactly what a user's file can do.
    const zip::Limits limits;
    auto opened = package::Package::open(std::string_view(reinterpret_cast<const char*>(data), size), limits);
    if (!opened) return;
    package::Package& p = *opened;
    auto names = p.names();
    for (const std::string& name : names) {
        auto bytes = p.read(name);
        if (!bytes || !*bytes) continue;
        if (name.ends_with(".xml") || name.ends_with(".rels")) (void)xml::parse(**bytes);
        if (auto source = opc::source_of_relationships(name)) {
            if (auto rels = opc::Relationships::load(p, *source)) {
                for (const auto& t : rels->internal_targets()) {
                    if (t.part.starts_with('/') || t.part.find("..") != std::string::npos) __builtin_trap();
                }
            }
        }
    }
    (void)opc::ContentTypes::load(p);
    if (!names.empty()) {
        p.put(names.front(), "<patched/>");
        p.remove(names.back());
    }
    p.put(p.unique_name("fuzz/added", "xml"), "<added/>");
    auto expected = p.names();
    auto out = std::move(p).finish();
    if (!out) return;
    auto again = package::Package::open(*out, limits);
    if (!again || again->names() != expected) __builtin_trap();
}

}  // namespace ovisto::fuzz
