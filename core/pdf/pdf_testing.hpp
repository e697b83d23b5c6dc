// Test hooks of the PDF engine's document cache, apart from its header so that the many users
// of the engine do not see them.
#pragma once

#include <cstddef>
#include <functional>

#include "core/base/error.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::pdf::testing {

// Runs `f` while it holds the document as an operation does; renders and page sizes from
// other threads meanwhile take spare handles of the file.
Status hold_document(const PdfDocument& doc, const std::function<void()>& f);
// The spare handles of the document's cache entry (0 when it has none or is not cached).
std::size_t spare_handles(const PdfDocument& doc);

}  // namespace ovisto::pdf::testing
