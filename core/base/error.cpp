/*
 * Builds the library's errors and turns them into text. Each factory sets the kind and the payload
 * fields that belong to it, leaving the others at their defaults, and display() picks the fields
 * to read by that kind. A factory and its case in display() therefore have to agree on where the
 * payload lies. An error about the offline model carries a ModelGap, which words its own text.
 */
#include "core/base/error.hpp"

#include <array>
#include <cerrno>

#include "core/base/utf8.hpp"

namespace ovisto {

namespace {
// In the order of RpcCode's enumerators: both functions below convert between index and code by a
// cast, so a new code needs its text at the same position.
constexpr std::array<std::string_view, 7> kRpcCodeTexts = {
    "already_exists",     "invalid_argument",  "not_found",   "failed_precondition",
    "resource_exhausted", "permission_denied", "unavailable",
};
}  // namespace

std::optional<RpcCode> parse_rpc_code(std::string_view text) {
    for (std::size_t i = 0; i < kRpcCodeTexts.size(); ++i) {
        if (kRpcCodeTexts[i] == text) return static_cast<RpcCode>(i);
    }
    return std::nullopt;
}

// at() throws for a value outside the enumeration instead of reading beyond the table.
std::string_view rpc_code_text(RpcCode code) { return kRpcCodeTexts.at(static_cast<std::size_t>(code)); }

ModelGap ModelGap::pack_missing(std::string language) {
    ModelGap g;
    g.kind = Kind::PackMissing;
    g.language = std::move(language);
    return g;
}

ModelGap ModelGap::server_status(std::uint16_t status, std::string url) {
    ModelGap g;
    g.kind = Kind::ServerStatus;
    g.status = status;
    g.url = std::move(url);
    return g;
}

ModelGap ModelGap::needs_newer_app(std::string version) {
    ModelGap g;
    g.kind = Kind::NeedsNewerApp;
    g.version = std::move(version);
    return g;
}

std::string ModelGap::display() const {
    switch (kind) {
        case Kind::NotInstalled:
            return "the offline model is not installed";
        case Kind::PackMissing:
            return "the offline language pack " + language + " is not installed";
        case Kind::ServerStatus:
            return "the model server answered " + std::to_string(status) + " for " + url;
        case Kind::NeedsNewerApp:
            return "the offline model needs Ovisto Desktop " + version + " or newer";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default case.
    return {};
}

// Shared by the factories whose payload is a single text; tool_missing and refused add their
// second field to its result.
CoreError CoreError::make(ErrorKind kind, std::string text) {
    CoreError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

CoreError CoreError::io(const std::filesystem::path& path, std::error_code error) {
    CoreError e;
    e.kind = ErrorKind::Io;
    e.path = path;
    e.io_error = error;
    return e;
}

// Call it right after the failed system call, since a later call may change errno. The value is
// taken before io() copies the path, which allocates memory.
CoreError CoreError::io_errno(const std::filesystem::path& path) {
    return io(path, std::error_code(errno, std::system_category()));
}

CoreError CoreError::tool_missing(std::string tool, std::string hint) {
    // The tool's name goes in `text` and the advice in `hint`; display() joins the two.
    CoreError e = make(ErrorKind::ToolMissing, std::move(tool));
    e.hint = std::move(hint);
    return e;
}

CoreError CoreError::refused(RpcCode code, std::string message) {
    CoreError e = make(ErrorKind::Refused, std::move(message));
    e.code = code;
    return e;
}

CoreError CoreError::model(ModelGap gap) {
    CoreError e;
    e.kind = ErrorKind::Model;
    e.gap = std::move(gap);
    return e;
}

CoreError CoreError::fair_use(FairLimit limit) {
    CoreError e;
    e.kind = ErrorKind::FairUse;
    e.limit = limit;
    return e;
}

bool CoreError::is_disk_full() const {
    // An exhausted disk quota counts as a full disk too; it is compared by its raw errno number.
    return kind == ErrorKind::Io && (io_error == std::errc::no_space_on_device || io_error.value() == EDQUOT);
}

std::string io_error_text(std::error_code error) {
    // The number is added only for these two categories, whose values are errno numbers here;
    // another category's value would mislead as an "os error".
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    }
    return error.message();
}

std::string CoreError::display() const {
    switch (kind) {
        case ErrorKind::Io:
            // A path is raw bytes and need not be valid UTF-8, so it is converted before it joins
            // the text.
            return "io error at " + lossy_utf8(path.native()) + ": " + io_error_text(io_error);
        case ErrorKind::Pdf:
            return "pdf error: " + text;
        case ErrorKind::Ocr:
            return "ocr error: " + text;
        case ErrorKind::ModelMissing:
            return "model " + text + " is not installed";
        case ErrorKind::Convert:
            return "conversion error: " + text;
        case ErrorKind::ToolMissing:
            return "external tool " + text + " is not available: " + hint;
        case ErrorKind::Network:
            return "network error: " + text;
        case ErrorKind::NeedsInternet:
            return text + " needs an internet connection";
        case ErrorKind::Checksum:
            return text + " does not match the manifest";
        case ErrorKind::Ai:
            return "ai provider error: " + text;
        case ErrorKind::Unauthenticated:
        case ErrorKind::Service:
        case ErrorKind::Refused:
            // These three carry a finished message, shown without a prefix. The code of a refusal
            // does not appear in it, so callers that need it read `code`.
            return text;
        case ErrorKind::Config:
            return "configuration error: " + text;
        case ErrorKind::Model:
            // `text` stays empty for this kind; the wording comes from the gap.
            return gap.display();
        case ErrorKind::FairUse:
            return limit == FairLimit::Minute
                       ? "too many offline translations in a minute"
                       : "the daily fair-use volume for offline translation is used up";
        case ErrorKind::Cancelled:
            return "operation cancelled";
    }
    return {};
}

}  // namespace ovisto
