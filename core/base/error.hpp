// core/base: what every subsystem stands on (errors, paths, log, device identity, atomic writes, UTF-8 and URL helpers, limits, zip, usage counters).
// The one error type of the core library and the RPC codes of the vendor's services.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ovisto {

// Error codes of the vendor's RPC services that the client recognises.
enum class RpcCode : std::uint8_t {
    AlreadyExists,
    InvalidArgument,
    NotFound,
    FailedPrecondition,
    ResourceExhausted,
    PermissionDenied,
    Unavailable,
};

// Whole-text, case-sensitive match against the seven code texts.
std::optional<RpcCode> parse_rpc_code(std::string_view text);
std::string_view rpc_code_text(RpcCode code);

// Why the offline translation model cannot serve a request.
struct ModelGap {
    enum class Kind : std::uint8_t { NotInstalled, PackMissing, ServerStatus, NeedsNewerApp };
    Kind kind = Kind::NotInstalled;
    std::string language;      // PackMissing
    std::uint16_t status = 0;  // ServerStatus
    std::string url;           // ServerStatus
    std::string version;       // NeedsNewerApp

    static ModelGap not_installed() { return {}; }
    static ModelGap pack_missing(std::string language);
    static ModelGap server_status(std::uint16_t status, std::string url);
    static ModelGap needs_newer_app(std::string version);

    std::string display() const;
    bool operator==(const ModelGap&) const = default;
};

enum class FairLimit : std::uint8_t { Minute, Day };

enum class ErrorKind : std::uint8_t {
    Io,
    Pdf,
    Ocr,
    ModelMissing,
    Convert,
    ToolMissing,
    Network,
    NeedsInternet,
    Checksum,
    Ai,
    Unauthenticated,
    Service,
    Refused,
    Config,
    Model,
    FairUse,
    Cancelled,
};

// A tagged union kept flat: `kind` says which of the payload fields mean something.
class CoreError {
public:
    ErrorKind kind = ErrorKind::Config;
    std::string text;            // the text payload of every kind that has one; ToolMissing: the tool
    std::string hint;            // ToolMissing
    std::filesystem::path path;  // Io
    std::error_code io_error;    // Io: the operating system's error
    RpcCode code = RpcCode::Unavailable;  // Refused
    ModelGap gap;                         // Model
    FairLimit limit = FairLimit::Minute;  // FairUse
    // The interface catalogue key of a text written for this failure, shown in place of
    // `display()`; empty where the display text is all there is.
    std::string key;

    static CoreError io(const std::filesystem::path& path, std::error_code error);
    // Io from the current errno.
    static CoreError io_errno(const std::filesystem::path& path);
    static CoreError pdf(std::string text) { return make(ErrorKind::Pdf, std::move(text)); }
    static CoreError ocr(std::string text) { return make(ErrorKind::Ocr, std::move(text)); }
    static CoreError model_missing(std::string name) {
        return make(ErrorKind::ModelMissing, std::move(name));
    }
    static CoreError convert(std::string text) { return make(ErrorKind::Convert, std::move(text)); }
    static CoreError tool_missing(std::string tool, std::string hint);
    static CoreError network(std::string text) { return make(ErrorKind::Network, std::move(text)); }
    static CoreError needs_internet(std::string what) {
        return make(ErrorKind::NeedsInternet, std::move(what));
    }
    static CoreError checksum(std::string file) { return make(ErrorKind::Checksum, std::move(file)); }
    static CoreError ai(std::string text) { return make(ErrorKind::Ai, std::move(text)); }
    static CoreError unauthenticated(std::string message) {
        return make(ErrorKind::Unauthenticated, std::move(message));
    }
    static CoreError service(std::string message) { return make(ErrorKind::Service, std::move(message)); }
    static CoreError refused(RpcCode code, std::string message);
    static CoreError config(std::string text) { return make(ErrorKind::Config, std::move(text)); }
    static CoreError model(ModelGap gap);
    static CoreError fair_use(FairLimit limit);
    static CoreError cancelled() { return make(ErrorKind::Cancelled, {}); }

    // This error with the catalogue key of its interface text.
    CoreError keyed(std::string_view catalogue_key) && {
        key = catalogue_key;
        return std::move(*this);
    }

    // The text the log, crash reports and the user interface show.
    std::string display() const;
    // The underlying cause: the I/O error of Io, none for every other kind.
    const std::error_code* source() const { return kind == ErrorKind::Io ? &io_error : nullptr; }
    bool is(ErrorKind k) const { return kind == k; }
    // An Io error whose cause is a full disk.
    bool is_disk_full() const;

private:
    static CoreError make(ErrorKind kind, std::string text);
};

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;
using Unexpected = std::unexpected<CoreError>;

// The platform's description of an I/O error, "No such file or directory (os error 2)".
std::string io_error_text(std::error_code error);

}  // namespace ovisto
