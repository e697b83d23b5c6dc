/*
 * Takes a PDF path through a chain of checks and then down one of two routes, giving back either
 * success or a message for the user. print_pdf first makes sure of the thread, the path and the
 * file's header, then tries the dialog, whose GTK functions gtk() looks up once per process, and
 * turns to running lp as a child process only if GTK is not ready. The dialog route pumps GTK's
 * main loop itself until the job has been sent, which is why the thread check comes before the
 * rest. The recorded main thread and the table of GTK functions are the state kept between calls.
 */
#include "platform/print.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/process.hpp"

namespace ovisto::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_main_recorded{false};
// Written before g_main_recorded is set and read only after that flag is seen true, so the flag's
// release and acquire make this plain variable visible to other threads.
pthread_t g_main_thread;

// Decodes each sequence to its code point instead of only checking bit patterns, since some
// well-formed patterns are still invalid. For C3 A9 the lead byte leaves 3, and (3 << 6) | 0x29
// gives 0xE9. An empty string is valid.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        std::uint32_t cp = c;
        if (c < 0x80) {
            extra = 0;
        } else if ((c >> 5) == 6) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c >> 4) == 14) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c >> 3) == 30) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is refused before its missing bytes are
        // read: with size 2, a two-byte lead at index 1 gives 1 + 1 >= 2.
        if (i + static_cast<std::size_t>(extra) >= s.size() && extra > 0) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, values past the Unicode range and UTF-16 surrogates. C0 80, for
        // example, decodes to 0 from two bytes, below the 0x80 where two-byte forms begin.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// The marker may stand anywhere in the first 1024 bytes, so leading junk is tolerated. A file that
// cannot be opened gives false as well, so the caller has one message for both cases.
bool looks_like_pdf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to what was really read, as a file shorter than 1024 bytes fills only part of the
    // buffer.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head.find("%PDF-") != std::string::npos;
}

// --- the GTK 3 dialog, bound at run time so the program needs no GTK to start

struct GError {
    // GLib fills this struct and the code here reads it directly, so the order and types of the
    // fields must match GLib's own.
    std::uint32_t domain;
    int code;
    char* message;
};

using GtkPrintJobComplete = void (*)(void* job, void* user, const GError* error);

// Function pointers with hand-written signatures: dlsym checks no types, so each must agree with
// the C function whose name gtk() binds to it. The others may be called only when ready is true.
struct Gtk {
    int (*init_check)(int*, char***) = nullptr;
    void* (*dialog_new)(const char*, void*) = nullptr;
    void (*dialog_set_settings)(void*, void*) = nullptr;
    int (*dialog_run)(void*) = nullptr;
    void* (*selected_printer)(void*) = nullptr;
    void* (*dialog_settings)(void*) = nullptr;
    void* (*dialog_page_setup)(void*) = nullptr;
    void* (*settings_new)() = nullptr;
    void (*settings_set)(void*, const char*, const char*) = nullptr;
    void (*settings_set_printer)(void*, const char*) = nullptr;
    void* (*job_new)(const char*, void*, void*, void*) = nullptr;
    int (*job_set_source_file)(void*, const char*, GError**) = nullptr;
    void (*job_send)(void*, GtkPrintJobComplete, void*, void (*)(void*)) = nullptr;
    void (*widget_destroy)(void*) = nullptr;
    void (*object_unref)(void*) = nullptr;
    void (*error_free)(GError*) = nullptr;
    int (*main_iteration)(void*, int) = nullptr;
    int (*events_pending)() = nullptr;
    bool ready = false;
};

// Binds and initialises GTK once; not ready without the library or a display.
const Gtk& gtk() {
    static Gtk g;
    static std::once_flag once;
    std::call_once(once, [] {
        // The handle is never closed, because the pointers in the table stay in use until the
        // process ends.
        void* h = ::dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!h) return;
        // Casts the address to the type of the pointer it is given, so the signature is written
        // only in the struct. The GLib names are found through the same handle, since dlsym also
        // searches the library's dependencies.
        auto sym = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
            return fn != nullptr;
        };
        // The first missing symbol ends the chain, leaving later pointers null and ready false.
        const bool all = sym(g.init_check, "gtk_init_check") && sym(g.dialog_new, "gtk_print_unix_dialog_new") &&
                         sym(g.dialog_set_settings, "gtk_print_unix_dialog_set_settings") &&
                         sym(g.dialog_run, "gtk_dialog_run") &&
                         sym(g.selected_printer, "gtk_print_unix_dialog_get_selected_printer") &&
                         sym(g.dialog_settings, "gtk_print_unix_dialog_get_settings") &&
                         sym(g.dialog_page_setup, "gtk_print_unix_dialog_get_page_setup") &&
                         sym(g.settings_new, "gtk_print_settings_new") && sym(g.settings_set, "gtk_print_settings_set") &&
                         sym(g.settings_set_printer, "gtk_print_settings_set_printer") &&
                         sym(g.job_new, "gtk_print_job_new") &&
                         sym(g.job_set_source_file, "gtk_print_job_set_source_file") &&
                         sym(g.job_send, "gtk_print_job_send") && sym(g.widget_destroy, "gtk_widget_destroy") &&
                         sym(g.object_unref, "g_object_unref") && sym(g.error_free, "g_error_free") &&
                         sym(g.main_iteration, "g_main_context_iteration") && sym(g.events_pending, "gtk_events_pending");
        if (!all) return;
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
        g.ready = g.init_check(nullptr, nullptr) != 0;
    });
    return g;
}

// Written out because no GTK header is included; gtk_dialog_run returns it when the user confirms.
constexpr int kResponseOk = -5;

struct SendState {
    bool done = false;
    std::string error;
};

// Runs from inside the main loop that print_with_dialog is turning. The message is copied, as the
// error belongs to GTK.
void job_complete(void*, void* user, const GError* error) {
    auto* state = static_cast<SendState*>(user);
    if (error && error->message) state->error = error->message;
    state->done = true;
}

// Presets the dialog, runs it, and sends the file with the settings the user ended up with. The
// result starts as success, so closing or cancelling the dialog leaves it that way.
std::expected<void, std::string> print_with_dialog(const Gtk& g, const fs::path& path, const std::string& title,
                                                   const PrintRoutes& routes) {
    void* preset = g.settings_new();
    if (routes.printer) g.settings_set_printer(preset, routes.printer->c_str());
    if (routes.output_uri) g.settings_set(preset, "output-uri", routes.output_uri->c_str());
    g.settings_set(preset, "cups-fit-to-page", "true");
    void* dialog = g.dialog_new(title.empty() ? nullptr : title.c_str(), nullptr);
    g.dialog_set_settings(dialog, preset);
    g.object_unref(preset);
    const int response = g.dialog_run(dialog);
    std::expected<void, std::string> result;
    if (response == kResponseOk) {
        // The printer and the page setup are borrowed from the dialog, so they are not released
        // here and the dialog must live until the job is made.
        void* printer = g.selected_printer(dialog);
        void* settings = g.dialog_settings(dialog);  // a new reference
        void* page_setup = g.dialog_page_setup(dialog);
        if (!printer) {
            result = std::unexpected(std::string("no printer was chosen"));
        } else {
            // Set again because the dialog returns a new settings object, not the preset.
            g.settings_set(settings, "cups-fit-to-page", "true");
            void* job = g.job_new(title.empty() ? "Document" : title.c_str(), printer, settings, page_setup);
            GError* error = nullptr;
            if (!g.job_set_source_file(job, path.c_str(), &error)) {
                result = std::unexpected(std::string(error && error->message ? error->message : "cannot read the PDF"));
                if (error) g.error_free(error);
                g.object_unref(job);
            } else {
                // Lives on this stack frame while GTK holds its address, so the loop below must
                // not be left before job_complete has set done.
                SendState state;
                g.job_send(job, job_complete, &state, nullptr);  // the job holds its own reference while sending
                g.object_unref(job);
                while (!state.done) g.main_iteration(nullptr, 1);
                if (!state.error.empty()) result = std::unexpected("printing failed: " + state.error);
            }
        }
        if (settings) g.object_unref(settings);
    }
    // Destroying the dialog only queues some of the work; the loop after it handles the pending
    // events so the window really disappears before the return.
    g.widget_destroy(dialog);
    while (g.events_pending()) g.main_iteration(nullptr, 0);
    return result;
}

// An lp named in the routes is used or nothing is: there is no falling back to PATH, so a caller
// can rule out the system's own.
std::optional<fs::path> find_lp(const PrintRoutes& routes) {
    std::error_code ec;
    if (routes.lp) return fs::is_regular_file(*routes.lp, ec) ? std::optional(*routes.lp) : std::nullopt;
    if (const char* env = std::getenv("PATH")) {
        std::string_view rest(env);
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // Empty and relative entries are passed over, so the current directory never decides
            // which program runs. With "bin::/usr/bin" only /usr/bin is tried.
            if (!dir.empty() && dir.front() == '/') {
                fs::path candidate = fs::path(std::string(dir)) / "lp";
                if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
            }
            // Must come before the prefix is removed: npos + 1 wraps to 0, so the last entry would
            // be tried forever.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (fs::is_regular_file("/usr/bin/lp", ec)) return fs::path("/usr/bin/lp");
    return std::nullopt;
}

// Waits for lp to finish, so its exit status and error text can be reported.
std::expected<void, std::string> print_with_lp(const fs::path& lp, const fs::path& path, const std::string& title) {
    std::vector<std::string> argv{lp.string()};
    if (!title.empty()) {
        argv.push_back("-t");
        argv.push_back(title);
    }
    // The "--" ends the options, so what follows is taken as a file name.
    argv.insert(argv.end(), {"-o", "fit-to-page", "--", path.string()});
    auto child = Child::spawn(argv, Stdio::pipe(), Stdio::pipe());
    if (!child) return std::unexpected("cannot start " + lp.string() + ": " + child.error().message());
    // Allows 60 seconds and 1 MiB for each of the two output streams.
    auto out = child->communicate(std::chrono::steady_clock::now() + std::chrono::seconds(60), 1 << 20);
    if (!out) return std::unexpected("cannot run " + lp.string() + ": " + out.error().message());
    if (out->timed_out) return std::unexpected(lp.string() + " did not finish within 60 s");
    if (out->status != 0) {
        std::string err = out->err;
        while (!err.empty() && (err.back() == '\n' || err.back() == ' ' || err.back() == '\r')) err.pop_back();
        return std::unexpected("printing failed: " + (err.empty() ? lp.string() + " exited with an error" : err));
    }
    return {};
}

}  // namespace

void record_main_thread() {
    g_main_thread = pthread_self();
    g_main_recorded.store(true, std::memory_order_release);
}

// Until a thread has been recorded, the process's first thread counts as the main one: on Linux
// only its thread id equals the process id.
bool on_main_thread() {
    if (g_main_recorded.load(std::memory_order_acquire)) return pthread_equal(g_main_thread, pthread_self()) != 0;
    return ::syscall(SYS_gettid) == ::getpid();
}

std::expected<void, std::string> print_pdf(const fs::path& path) { return print_pdf(path, PrintRoutes{}); }

std::expected<void, std::string> print_pdf(const fs::path& path, const PrintRoutes& routes) {
    if (!on_main_thread()) return std::unexpected(std::string("printing must start on the main thread"));
    if (path.empty()) return std::unexpected(std::generic_category().message(ENOENT));
    std::error_code ec;
    // Both routes get an absolute path, so neither depends on the current directory later on.
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (!valid_utf8(absolute.string())) return std::unexpected(std::string("the PDF path is not valid UTF-8"));
    if (!looks_like_pdf(absolute)) return std::unexpected("cannot open " + absolute.string() + " for printing");
    std::string title = absolute.stem().string();
    if (!valid_utf8(title)) title.clear();
    if (routes.dialog) {
        const Gtk& g = gtk();
        // Once the dialog can be shown its result is final: a failed or cancelled print does not
        // go on to lp, which could print what the user had just called off.
        if (g.ready) return print_with_dialog(g, absolute, title, routes);
    }
    if (routes.use_lp)
        if (std::optional<fs::path> lp = find_lp(routes)) return print_with_lp(*lp, absolute, title);
    return std::unexpected(std::string("printing is not available on this system"));
}

}  // namespace ovisto::platform
