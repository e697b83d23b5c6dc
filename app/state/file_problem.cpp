/*
 * Sorts an error into one of a few catalogue sentences, first by its kind and, for input and
 * output errors, by the system code. Whatever is not recognised ends in the same general sentence,
 * so the result does not depend on the list of codes being complete.
 */
#include "app/state/file_problem.hpp"

#include <system_error>

#include "app/state/i18n.hpp"

namespace ovisto::desktop::files {

std::string file_problem(const i18n::I18n& catalogues, const CoreError& error) {
    if (error.kind == ErrorKind::Io) {
        if (error.is_disk_full()) return std::string(catalogues.t("job.disk_full"));
        const std::error_code& e = error.io_error;
        // Comparing with std::errc goes through the portable condition, so it also matches codes
        // of the system category. Missing permission and a read-only file system share one
        // sentence.
        if (e == std::errc::permission_denied || e == std::errc::operation_not_permitted ||
            e == std::errc::read_only_file_system)
            return std::string(catalogues.t("files.problem_denied"));
        if (e == std::errc::is_a_directory) return std::string(catalogues.t("files.problem_folder"));
        if (e == std::errc::not_a_directory) return std::string(catalogues.t("files.problem_not_folder"));
        if (e == std::errc::no_such_file_or_directory) return std::string(catalogues.t("files.problem_missing"));
        if (e == std::errc::illegal_byte_sequence) return std::string(catalogues.t("files.problem_damaged"));
        return std::string(catalogues.t("files.problem_other"));
    }
    // A file that reads but does not parse, or holds values of the wrong kind.
    if (error.kind == ErrorKind::Config) return std::string(catalogues.t("files.problem_damaged"));
    return std::string(catalogues.t("files.problem_other"));
}

}  // namespace ovisto::desktop::files
