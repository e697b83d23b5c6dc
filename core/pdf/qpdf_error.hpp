// Errors of the PDF object library (qpdf) as core errors. The page tools, images to PDF and
// the searchable-PDF writer call qpdf inside `with_qpdf`, so no qpdf exception ever leaves
// the core: each becomes `CoreError::Pdf` carrying qpdf's own message.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "core/base/error.hpp"

namespace ovisto::pdf {

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};
}  // namespace detail

// qpdf's message for a failure (for `QPDFExc`, the file, object and offset it names).
CoreError pdf_error(const std::exception& e);

// Runs `body` (returning `Result<T>` or a plain `T`), turning what qpdf throws into
// `pdf_error`. Out of memory is an error like any other here: a hostile PDF can ask qpdf
// for an enormous stream.
template <class F>
auto with_qpdf(F&& body) {
    using R = std::invoke_result_t<F>;
    if constexpr (detail::is_result<R>::value) {
        try {
            return std::forward<F>(body)();
        } catch (const std::exception& e) {
            return R(std::unexpected(pdf_error(e)));
        }
    } else {
        using Out = Result<R>;
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<F>(body)();
                return Out{};
            } else {
                return Out(std::forward<F>(body)());
            }
        } catch (const std::exception& e) {
            return Out(std::unexpected(pdf_error(e)));
        }
    }
}

}  // namespace ovisto::pdf
