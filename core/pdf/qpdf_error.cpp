/*
 * Turns a caught exception into a core PDF error with a message that is never empty; memory
 * exhaustion gets its own wording.
 */
#include "core/pdf/qpdf_error.hpp"

#include <new>
#include <string>

namespace ovisto::pdf {

CoreError pdf_error(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return CoreError::pdf("not enough memory for this PDF");
    std::string text = e.what();
    if (text.empty()) text = "unknown PDF library error";
    return CoreError::pdf(std::move(text));
}

}  // namespace ovisto::pdf
