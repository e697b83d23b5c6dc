#include "core/pdf/pdf.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <type_traits>

#include <qpdf/qpdf-c.h>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/scratch_dir.hpp"
#include "core/base/utf8.hpp"
#include "core/pdf/pdf_testing.hpp"
#include "platform/pdfium/pdfium_api.h"


namespace ovisto::pdf {

namespace fs = std::filesystem;

namespace {
// A message of pieces in order, numbers in decimal. The text tool links this file into a
// process of its own: a formatting library there is one more shared object to load at start.
void append_piece(std::string& out, std::string_view piece) { out += piece; }
void append_piece(std::string& out, const std::string& piece) { out += piece; }
void append_piece(std::string& out, const char* piece) { out += piece; }
template <class Number>
    requires std::is_arithmetic_v<Number>
void append_piece(std::string& out, Number n) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, ec == std::errc{} ? end : buf);
}
template <class... Pieces> std::string message(const Pieces&... pieces) {
    std::string out;
    (append_piece(out, pieces), ...);
    return out;
}

constexpr std::string_view kTooComplex = "page too complex to render";
constexpr std::string_view kDamaged = "damaged PDF: no page could be read";

// The user is shown these two in the interface language.
CoreError damaged() { return CoreError::pdf(std::string(kDamaged)).keyed("job.pdf_damaged"); }
CoreError too_complex() { return CoreError::pdf(std::string(kTooComplex)).keyed("job.pdf_too_complex"); }
}  // namespace

// ---------------------------------------------------------------------------
// Binding: one function table for the rest of the process.

namespace {

#define OVISTO_PDFIUM_FUNCTIONS(X)                                                                           \
    X(FPDF_InitLibrary)                                                                                      \
    X(FPDF_GetLastError)                                                                                     \
    X(FPDF_LoadDocument)                                                                                     \
    X(FPDF_CloseDocument)                                                                                    \
    X(FPDF_GetPageCount)                                                                                     \
    X(FPDF_LoadPage)                                                                                         \
    X(FPDF_ClosePage)                                                                                        \
    X(FPDF_GetPageWidthF)                                                                                    \
    X(FPDF_GetPageHeightF)                                                                                   \
    X(FPDF_PageToDevice)                                                                                     \
    X(FPDF_DeviceToPage)                                                                                     \
    X(FPDFBitmap_Create)                                                                                     \
    X(FPDFBitmap_CreateEx)                                                                                   \
    X(FPDFBitmap_FillRect)                                                                                   \
    X(FPDFBitmap_GetBuffer)                                                                                  \
    X(FPDFBitmap_GetStride)                                                                                  \
    X(FPDFBitmap_Destroy)                                                                                    \
    X(FPDF_RenderPageBitmap)                                                                                 \
    X(FPDFText_LoadPage)                                                                                     \
    X(FPDFText_ClosePage)                                                                                    \
    X(FPDFText_GetBoundedText)                                                                               \
    X(FPDFText_FindStart)                                                                                    \
    X(FPDFText_FindNext)                                                                                     \
    X(FPDFText_GetSchResultIndex)                                                                            \
    X(FPDFText_GetSchCount)                                                                                  \
    X(FPDFText_FindClose)                                                                                    \
    X(FPDFText_CountRects)                                                                                   \
    X(FPDFText_GetRect)                                                                                      \
    X(FPDF_CreateNewDocument)                                                                                \
    X(FPDFPage_New)                                                                                          \
    X(FPDFText_LoadFont)                                                                                     \
    X(FPDFFont_Close)                                                                                        \
    X(FPDFPageObj_CreateNewRect)                                                                             \
    X(FPDFPageObj_CreateNewPath)                                                                             \
    X(FPDFPath_LineTo)                                                                                       \
    X(FPDFPath_SetDrawMode)                                                                                  \
    X(FPDFPageObj_NewImageObj)                                                                               \
    X(FPDFImageObj_SetBitmap)                                                                                \
    X(FPDFImageObj_LoadJpegFileInline)                                                                       \
    X(FPDFPageObj_CreateTextObj)                                                                             \
    X(FPDFText_SetText)                                                                                      \
    X(FPDFTextObj_SetTextRenderMode)                                                                         \
    X(FPDFPageObj_Transform)                                                                                 \
    X(FPDFPageObj_SetFillColor)                                                                              \
    X(FPDFPageObj_SetStrokeColor)                                                                            \
    X(FPDFPageObj_SetStrokeWidth)                                                                            \
    X(FPDFPageObj_Destroy)                                                                                   \
    X(FPDFPage_InsertObject)                                                                                 \
    X(FPDFPage_GenerateContent)                                                                              \
    X(FPDFPage_CreateAnnot)                                                                                  \
    X(FPDFPage_CloseAnnot)                                                                                   \
    X(FPDFAnnot_SetURI)                                                                                      \
    X(FPDFAnnot_SetRect)                                                                                     \
    X(FPDFAnnot_SetStringValue)                                                                              \
    X(FPDF_SaveAsCopy)

struct Library {
#define OVISTO_FIELD(name) decltype(&::name) name = nullptr;
    OVISTO_PDFIUM_FUNCTIONS(OVISTO_FIELD)
#undef OVISTO_FIELD
    decltype(&::OVISTO_PdfiumVersion) version = nullptr;  // only in our own build
    decltype(&::OVISTO_ImageObj_Share) share_image = nullptr;  // only in our own build
    decltype(&::OVISTO_ImageObj_LoadFlate) load_flate = nullptr;  // only in our own build
    decltype(&::OVISTO_Text_SetGlyphs) set_glyphs = nullptr;   // only in our own build
    decltype(&::OVISTO_SetLimits) set_limits = nullptr;        // only in our own build
    decltype(&::OVISTO_GetLastAbort) last_abort = nullptr;     // only in our own build
    decltype(&::OVISTO_AbortAll) abort_all = nullptr;          // only in our own build
    decltype(&::OVISTO_TextPageDamaged) text_damaged = nullptr;  // only in our own build
    decltype(&::OVISTO_GetLastDamage) last_damage = nullptr;     // only in our own build
    void* handle = nullptr;
};

std::mutex g_binding;
std::atomic<const Library*> g_pdfium{nullptr};

const Library* bound() { return g_pdfium.load(std::memory_order_acquire); }

// Loads one candidate; the error text says what failed.
std::unique_ptr<Library> load_library(const std::string& file, std::string& error) {
    dlerror();
    void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        error = e ? e : "cannot load the library";
        return nullptr;
    }
    auto lib = std::make_unique<Library>();
    lib->handle = handle;
#define OVISTO_BIND(name)                                                                                   \
    lib->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                               \
    if (!lib->name) {                                                                                        \
        error = message(file, ": missing function ", #name);                                                 \
        ::dlclose(handle);                                                                                   \
        return nullptr;                                                                                      \
    }
    OVISTO_PDFIUM_FUNCTIONS(OVISTO_BIND)
#undef OVISTO_BIND
    lib->version = reinterpret_cast<decltype(&::OVISTO_PdfiumVersion)>(::dlsym(handle, "OVISTO_PdfiumVersion"));
    lib->share_image = reinterpret_cast<decltype(&::OVISTO_ImageObj_Share)>(::dlsym(handle, "OVISTO_ImageObj_Share"));
    lib->load_flate =
        reinterpret_cast<decltype(&::OVISTO_ImageObj_LoadFlate)>(::dlsym(handle, "OVISTO_ImageObj_LoadFlate"));
    lib->set_glyphs = reinterpret_cast<decltype(&::OVISTO_Text_SetGlyphs)>(::dlsym(handle, "OVISTO_Text_SetGlyphs"));
    lib->set_limits = reinterpret_cast<decltype(&::OVISTO_SetLimits)>(::dlsym(handle, "OVISTO_SetLimits"));
    lib->last_abort = reinterpret_cast<decltype(&::OVISTO_GetLastAbort)>(::dlsym(handle, "OVISTO_GetLastAbort"));
    lib->abort_all = reinterpret_cast<decltype(&::OVISTO_AbortAll)>(::dlsym(handle, "OVISTO_AbortAll"));
    lib->text_damaged =
        reinterpret_cast<decltype(&::OVISTO_TextPageDamaged)>(::dlsym(handle, "OVISTO_TextPageDamaged"));
    lib->last_damage = reinterpret_cast<decltype(&::OVISTO_GetLastDamage)>(::dlsym(handle, "OVISTO_GetLastDamage"));
    return lib;
}

// With `pin`, a library in `dir` is loaded only as the bytes it checked: through the procfs
// link of the descriptor it read them from, so a file swapped between the check and the load
// is not the one loaded.
Result<const Library*> bind_pdfium(const fs::path& dir, Result<int> (*pin)(const fs::path&)) {
    std::string first, second;
    const fs::path file = dir / "libpdfium.so";
    std::unique_ptr<Library> lib;
    std::error_code ec;
    if (pin && fs::exists(file, ec)) {
        Result<int> fd = pin(file);
        if (!fd) return Unexpected(fd.error());
        lib = load_library(message("/proc/self/fd/", *fd), first);
        ::close(*fd);
        if (!lib)
            return Unexpected(CoreError::pdf(message("cannot load pdfium from ", dir.string(), ": ", first)));
        lib->FPDF_InitLibrary();
        return lib.release();
    }
    lib = load_library(file.string(), first);
    if (!lib) lib = load_library("libpdfium.so", second);
    if (!lib)
        return Unexpected(CoreError::pdf(
            message("cannot load pdfium from ", dir.string(), ": ", first, "; system library: ", second)));
    lib->FPDF_InitLibrary();
    return lib.release();  // bound for the rest of the process, never unloaded
}

// ---------------------------------------------------------------------------
// Open documents. The cache keeps at most four documents nobody is using, least recently
// used first. Its lock guards the list only and is never held while the library works;
// each document has its own lock, held by the one operation working in it, so a page that
// takes long holds only the callers of that same document. MuPDF guards what its documents
// share (the resource store, fonts) with its own locks, and each thread has its own context.

// Text pages that page_text and search built, kept with their pages while the document stays
// open, so reading a page's text and searching the document build each text page once. The
// budget counts the characters of the kept pages (a character's box costs some 24 bytes); a
// page that does not fit is built and dropped as before, so a long book keeps its first pages
// rather than churning.
struct TextPages {
    static constexpr std::size_t kMaxChars = std::size_t{1} << 20;
    struct Kept {
        FPDF_PAGE page = nullptr;
        FPDF_TEXTPAGE text = nullptr;
        std::size_t units = 0;  // UTF-16 units of the whole text page
    };
    std::unordered_map<std::uint32_t, Kept> pages;
    std::size_t chars = 0;
};

struct OpenDocument {
    DocumentKey key;
    FPDF_DOCUMENT document = nullptr;
    bool repaired = false;
    std::mutex use;  // held while an operation works in `document`
    TextPages text;  // guarded by `use`

    // More handles of the same file for the operations that read one page only (renders,
    // page sizes), opened when such an operation finds `document` busy: pages of one document
    // are then drawn side by side, each handle by one thread at a time, as MuPDF wants its
    // documents used. The list only grows, to kMaxSpareHandles; `spares_lock` guards it.
    struct Spare {
        // Set once by the thread that opens it, holding `use`; none when the file could not be
        // opened again. Atomic only for the test hook that counts spares from outside.
        std::atomic<FPDF_DOCUMENT> document{nullptr};
        std::mutex use;
    };
    std::mutex spares_lock;
    std::vector<std::unique_ptr<Spare>> spares;

    OpenDocument(DocumentKey k, FPDF_DOCUMENT d, bool r) : key(std::move(k)), document(d), repaired(r) {}
    OpenDocument(const OpenDocument&) = delete;
    OpenDocument& operator=(const OpenDocument&) = delete;
    ~OpenDocument() {
        const Library* lib = bound();
        if (!lib) return;
        for (auto& [index, kept] : text.pages) {  // pages before their document
            lib->FPDFText_ClosePage(kept.text);
            lib->FPDF_ClosePage(kept.page);
        }
        if (document) lib->FPDF_CloseDocument(document);
        for (const auto& spare : spares)
            if (FPDF_DOCUMENT d = spare->document.load()) lib->FPDF_CloseDocument(d);
    }
};

constexpr std::size_t kMaxSpareHandles = 3;

using DocumentPtr = std::shared_ptr<OpenDocument>;

constexpr std::size_t kMaxOpen = 4;
std::mutex g_open_lock;
std::list<DocumentPtr> g_open;  // guarded by g_open_lock; a document in use may have left it

// Takes every cached document of `path` out of the list; the caller drops them after
// letting go of the lock (a document still in use closes when its last user is done).
std::vector<DocumentPtr> take_path(const fs::path& path) {
    std::vector<DocumentPtr> out;
    for (auto it = g_open.begin(); it != g_open.end();) {
        if (same_path((*it)->key.path, path)) {
            out.push_back(std::move(*it));
            it = g_open.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::vector<DocumentPtr> drop_path(const fs::path& path) {
    std::lock_guard lock(g_open_lock);
    return take_path(path);
}

Result<std::pair<FPDF_DOCUMENT, bool>> load_document(const Library& lib, const fs::path& path,
                                                     const std::optional<std::string>& password);

// The document of `key`: from the cache, else loaded (without the cache lock) and added.
Result<DocumentPtr> acquire(const DocumentKey& key) {
    {
        std::lock_guard lock(g_open_lock);
        for (auto it = g_open.begin(); it != g_open.end(); ++it) {
            if ((*it)->key == key) {
                DocumentPtr found = *it;
                g_open.splice(g_open.end(), g_open, it);
                return found;
            }
        }
    }
    const Library* lib = bound();
    if (!lib) return Unexpected(CoreError::pdf("pdfium is not initialised"));
    Result<std::pair<FPDF_DOCUMENT, bool>> loaded = load_document(*lib, key.path, key.password);
    if (!loaded) return Unexpected(loaded.error());
    auto fresh = std::make_shared<OpenDocument>(key, loaded->first, loaded->second);
    std::vector<DocumentPtr> dropped;
    std::lock_guard lock(g_open_lock);
    // Another thread may have loaded the same version meanwhile: one copy is kept.
    for (const DocumentPtr& e : g_open)
        if (e->key == key) {
            dropped.push_back(std::move(fresh));
            return e;
        }
    dropped = take_path(key.path);
    g_open.push_back(fresh);
    while (g_open.size() > kMaxOpen) {
        dropped.push_back(std::move(g_open.front()));
        g_open.pop_front();
    }
    return fresh;
}

// The shared step of every document operation: runs `op` on the document of `path` under
// that document's own lock. An exception from `op` drops that document from the cache and
// nothing else.
template <class T, class Op>
Result<T> with_document(const fs::path& path, const std::optional<std::string>& password, Op&& op) {
    Result<DocumentKey> key = DocumentKey::of(path, password);
    if (!key) return Unexpected(key.error());
    Result<DocumentPtr> entry = acquire(*key);
    if (!entry) return Unexpected(entry.error());
    const DocumentPtr& doc = *entry;
    std::lock_guard use(doc->use);
    try {
        if constexpr (std::is_invocable_v<Op&, const Library&, FPDF_DOCUMENT, OpenDocument&>)
            return op(*bound(), doc->document, *doc);
        else
            return op(*bound(), doc->document);
    } catch (...) {
        std::lock_guard lock(g_open_lock);
        g_open.remove(doc);
        throw;
    }
}

// Another handle of the entry's file; none when it cannot be opened or the file is no longer
// the version the entry holds.
FPDF_DOCUMENT open_spare(const Library& lib, const OpenDocument& entry) {
    const auto& key = entry.key;
    FPDF_DOCUMENT d = lib.FPDF_LoadDocument(key.path.c_str(), key.password ? key.password->c_str() : nullptr);
    if (!d) return nullptr;
    Result<DocumentKey> now = DocumentKey::of(key.path, key.password);
    if (!now || !(*now == key) || lib.FPDF_GetPageCount(d) <= 0) {
        lib.FPDF_CloseDocument(d);
        return nullptr;
    }
    return d;
}

// with_document for operations that read one page and keep nothing in the entry: when
// another operation holds the document, `op` runs in a spare handle of the same file (opened
// the first time one is wanted) instead of waiting. A repaired document has no spares: its
// recovery is not run again. With every handle busy the call waits for the document's own.
template <class T, class Op>
Result<T> with_page_reader(const fs::path& path, const std::optional<std::string>& password, Op&& op) {
    Result<DocumentKey> key = DocumentKey::of(path, password);
    if (!key) return Unexpected(key.error());
    Result<DocumentPtr> entry = acquire(*key);
    if (!entry) return Unexpected(entry.error());
    const DocumentPtr& doc = *entry;
    auto run = [&](FPDF_DOCUMENT d) -> Result<T> {
        try {
            return op(*bound(), d);
        } catch (...) {
            std::lock_guard lock(g_open_lock);
            g_open.remove(doc);
            throw;
        }
    };
    std::unique_lock own(doc->use, std::try_to_lock);
    if (own.owns_lock()) return run(doc->document);
    if (!doc->repaired) {
        OpenDocument::Spare* spare = nullptr;
        bool fresh = false;
        {
            std::lock_guard list(doc->spares_lock);
            for (const auto& s : doc->spares) {
                if (s->use.try_lock()) {
                    spare = s.get();
                    break;
                }
            }
            if (!spare && doc->spares.size() < kMaxSpareHandles) {
                doc->spares.push_back(std::make_unique<OpenDocument::Spare>());
                spare = doc->spares.back().get();
                spare->use.lock();
                fresh = true;
            }
        }
        if (spare) {
            std::unique_lock held(spare->use, std::adopt_lock);
            if (fresh) spare->document.store(open_spare(*bound(), *doc));  // outside the list's lock
            if (FPDF_DOCUMENT d = spare->document.load()) return run(d);
        }
    }
    own.lock();
    return run(doc->document);
}

// qpdf's C interface, bound when a file first needs qpdf (a damaged file, a page count past
// what MuPDF reads): a program that reads sound PDFs does not load qpdf and the cryptography
// libraries it brings at its start. A process that links qpdf for its page tools gets the
// library it has already.
#define OVISTO_QPDF_FUNCTIONS(X)                                                                           \
    X(qpdf_init)                                                                                             \
    X(qpdf_cleanup)                                                                                          \
    X(qpdf_silence_errors)                                                                                   \
    X(qpdf_has_error)                                                                                        \
    X(qpdf_get_error)                                                                                        \
    X(qpdf_set_suppress_warnings)                                                                            \
    X(qpdf_set_attempt_recovery)                                                                             \
    X(qpdf_read)                                                                                             \
    X(qpdf_get_root)                                                                                         \
    X(qpdf_oh_get_key)                                                                                       \
    X(qpdf_oh_is_integer)                                                                                    \
    X(qpdf_oh_get_int_value)                                                                                 \
    X(qpdf_oh_is_indirect)                                                                                   \
    X(qpdf_make_indirect_object)                                                                             \
    X(qpdf_oh_replace_key)                                                                                   \
    X(qpdf_oh_new_array)                                                                                     \
    X(qpdf_oh_append_item)                                                                                   \
    X(qpdf_oh_new_integer)                                                                                   \
    X(qpdf_get_num_pages)                                                                                    \
    X(qpdf_get_page_n)                                                                                       \
    X(qpdf_push_inherited_attributes_to_page)                                                                \
    X(qpdf_init_write_memory)                                                                                \
    X(qpdf_write)                                                                                            \
    X(qpdf_get_buffer_length)                                                                                \
    X(qpdf_get_buffer)

#ifndef OVISTO_QPDF_LIBRARY
#define OVISTO_QPDF_LIBRARY "libqpdf.so"
#endif

struct Qpdf {
#define OVISTO_FIELD(name) decltype(&::name) name = nullptr;
    OVISTO_QPDF_FUNCTIONS(OVISTO_FIELD)
#undef OVISTO_FIELD
};

// Bound once; none when the library or one of its functions is missing.
const Qpdf* qpdf() {
    static const Qpdf* const bound = []() -> const Qpdf* {
        void* handle = ::dlopen(OVISTO_QPDF_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
        if (!handle) return nullptr;
        auto q = std::make_unique<Qpdf>();
#define OVISTO_BIND(name)                                                                                   \
    q->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                 \
    if (!q->name) return nullptr;
        OVISTO_QPDF_FUNCTIONS(OVISTO_BIND)
#undef OVISTO_BIND
        return q.release();  // for the rest of the process, as the library stays loaded
    }();
    return bound;
}

// One qpdf document, cleaned up with everything made in it. Errors are checked after each
// step (qpdf_has_error) instead of printed; the last one is taken before the cleanup, which
// otherwise writes it on the process's standard error.
class QpdfData {
public:
    explicit QpdfData(const Qpdf& q) : q_(q), data_(q.qpdf_init()) { q_.qpdf_silence_errors(data_); }
    ~QpdfData() {
        if (q_.qpdf_has_error(data_) != QPDF_FALSE) (void)q_.qpdf_get_error(data_);
        q_.qpdf_cleanup(&data_);
    }
    QpdfData(const QpdfData&) = delete;
    QpdfData& operator=(const QpdfData&) = delete;
    qpdf_data get() const { return data_; }
    bool failed() const { return q_.qpdf_has_error(data_) != QPDF_FALSE; }

private:
    const Qpdf& q_;
    qpdf_data data_;
};

// The page tree's count as the file writes it: MuPDF reads whole numbers into an int, so a
// count past 32 bits reaches it wrapped. None when qpdf finds no whole number there.
std::optional<long long> written_page_count(const fs::path& path, const std::optional<std::string>& password) {
    const Qpdf* q = qpdf();
    if (!q) return std::nullopt;
    QpdfData d(*q);
    q->qpdf_set_suppress_warnings(d.get(), QPDF_TRUE);
    if (q->qpdf_read(d.get(), path.c_str(), password ? password->c_str() : nullptr) & QPDF_ERRORS) return std::nullopt;
    const qpdf_oh n = q->qpdf_oh_get_key(d.get(), q->qpdf_oh_get_key(d.get(), q->qpdf_get_root(d.get()), "/Pages"), "/Count");
    if (d.failed() || !q->qpdf_oh_is_integer(d.get(), n)) return std::nullopt;
    const long long count = q->qpdf_oh_get_int_value(d.get(), n);
    if (d.failed()) return std::nullopt;
    return count;
}

// qpdf's recovery: it rebuilds the cross-reference table from the objects it finds and the
// page tree from the pages it reaches, where MuPDF's own repair found no page. What it recovers is written to a private file that the
// library keeps open; the name goes at once.
Result<FPDF_DOCUMENT> load_recovered(const Library& lib, const fs::path& path, const std::optional<std::string>& password) {
    Result<std::string> bytes = [&]() -> Result<std::string> {
        const Qpdf* q = qpdf();
        if (!q) return Unexpected(CoreError::pdf("qpdf cannot be loaded"));
        QpdfData d(*q);
        qpdf_data data = d.get();
        q->qpdf_set_suppress_warnings(data, QPDF_TRUE);
        q->qpdf_set_attempt_recovery(data, QPDF_TRUE);
        if (q->qpdf_read(data, path.c_str(), password ? password->c_str() : nullptr) & QPDF_ERRORS)
            return Unexpected(damaged());
        if (q->qpdf_get_num_pages(data) <= 0) return Unexpected(damaged());
        // qpdf finds the pages by walking the tree's kids, MuPDF counts them by the tree's
        // own /Count: a tree that counts wrong (none, a string, a missing object) still hides
        // every page once written as it is. The copy gets one flat tree that counts right,
        // each page holding what it inherited from the nodes that go.
        if (q->qpdf_push_inherited_attributes_to_page(data) & QPDF_ERRORS) return Unexpected(damaged());
        const int n = q->qpdf_get_num_pages(data);
        if (n <= 0) return Unexpected(damaged());
        const qpdf_oh root = q->qpdf_get_root(data);
        qpdf_oh tree = q->qpdf_oh_get_key(data, root, "/Pages");
        if (!q->qpdf_oh_is_indirect(data, tree)) {
            tree = q->qpdf_make_indirect_object(data, tree);
            q->qpdf_oh_replace_key(data, root, "/Pages", tree);
        }
        const qpdf_oh kids = q->qpdf_oh_new_array(data);
        for (int i = 0; i < n; ++i) {
            const qpdf_oh page = q->qpdf_get_page_n(data, static_cast<std::size_t>(i));
            q->qpdf_oh_replace_key(data, page, "/Parent", tree);
            q->qpdf_oh_append_item(data, kids, page);
        }
        q->qpdf_oh_replace_key(data, tree, "/Kids", kids);
        q->qpdf_oh_replace_key(data, tree, "/Count", q->qpdf_oh_new_integer(data, n));
        if (d.failed()) return Unexpected(damaged());
        if (q->qpdf_init_write_memory(data) & QPDF_ERRORS) return Unexpected(damaged());
        if (q->qpdf_write(data) & QPDF_ERRORS) return Unexpected(damaged());
        const unsigned char* out = q->qpdf_get_buffer(data);
        if (!out) return Unexpected(damaged());
        return std::string(reinterpret_cast<const char*>(out), q->qpdf_get_buffer_length(data));
    }();
    if (!bytes) return Unexpected(bytes.error());
    Result<ScratchDir> scratch = ScratchDir::create("pdf-repair");
    if (!scratch) return Unexpected(scratch.error());
    const fs::path file = scratch->path() / "recovered.pdf";
    if (Status w = write_atomic(file, *bytes); !w) return Unexpected(w.error());
    FPDF_DOCUMENT doc = lib.FPDF_LoadDocument(file.c_str(), password ? password->c_str() : nullptr);
    if (!doc) return Unexpected(pdf_error(lib.FPDF_GetLastError()));
    if (lib.FPDF_GetPageCount(doc) <= 0) {
        lib.FPDF_CloseDocument(doc);
        return Unexpected(damaged());
    }
    return doc;
}

// Whether the file starts like a PDF (the header may follow some junk): a file that does
// and yields no page is damaged; one that does not is no PDF at all.
bool looks_like_pdf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return head.find("%PDF-") != std::string::npos;
}

// A document with at least one page, and whether it took qpdf's recovery to find any. A
// file MuPDF opens with no page is damaged (a PDF has at least one), never an empty document.
Result<std::pair<FPDF_DOCUMENT, bool>> load_document(const Library& lib, const fs::path& path,
                                                     const std::optional<std::string>& password) {
    FPDF_DOCUMENT doc = lib.FPDF_LoadDocument(path.c_str(), password ? password->c_str() : nullptr);
    if (doc && lib.FPDF_GetPageCount(doc) > 0) return std::pair{doc, false};
    const unsigned long code = doc ? FPDF_ERR_PAGE : lib.FPDF_GetLastError();
    if (doc) lib.FPDF_CloseDocument(doc);
    // A wrong password or a missing file is no damage to recover from.
    if (code == FPDF_ERR_PASSWORD || code == FPDF_ERR_FILE || code == FPDF_ERR_SECURITY)
        return Unexpected(pdf_error(code));
    Result<FPDF_DOCUMENT> recovered = load_recovered(lib, path, password);
    if (recovered) return std::pair{*recovered, true};
    return Unexpected(code == FPDF_ERR_PAGE || looks_like_pdf(path) ? damaged() : pdf_error(code));
}

// The limits of one render or page text, set on the calling thread for its length.
class LimitScope {
public:
    LimitScope(const Library& lib, const WorkLimits& limits) : lib_(lib) {
        if (!lib_.set_limits) return;
        OVISTO_LIMITS l{};
        if (limits.cancelled) {
            l.should_abort = [](void* user) -> int { return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0; };
            l.user = const_cast<std::function<bool()>*>(&limits.cancelled);
        }
        l.time_ms = static_cast<unsigned long>(std::max<std::int64_t>(0, limits.time.count()));
        l.max_operations = static_cast<unsigned long>(limits.operations);
        l.max_bytes = static_cast<unsigned long long>(limits.bytes);
        lib_.set_limits(&l);
    }
    ~LimitScope() {
        if (lib_.set_limits) lib_.set_limits(nullptr);
    }
    LimitScope(const LimitScope&) = delete;
    LimitScope& operator=(const LimitScope&) = delete;
    // Why the last call stopped early, as the error to report; none when it did not.
    std::optional<CoreError> aborted() const {
        const int why = lib_.last_abort ? lib_.last_abort() : OVISTO_ABORT_NONE;
        if (why == OVISTO_ABORT_NONE) return std::nullopt;
        if (why == OVISTO_ABORT_CANCELLED) return CoreError::cancelled();
        return too_complex();
    }

private:
    const Library& lib_;
};

// A page for the length of one operation.
class Page {
public:
    Page(const Library& lib, FPDF_DOCUMENT doc, std::uint32_t index)
        : lib_(lib), page_(lib.FPDF_LoadPage(doc, static_cast<int>(index))) {}
    ~Page() {
        if (page_) lib_.FPDF_ClosePage(page_);
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    explicit operator bool() const { return page_ != nullptr; }
    FPDF_PAGE get() const { return page_; }
    FPDF_PAGE release() { return std::exchange(page_, nullptr); }

private:
    const Library& lib_;
    FPDF_PAGE page_;
};

class TextPage {
public:
    TextPage(const Library& lib, FPDF_PAGE page) : lib_(lib), text_(lib.FPDFText_LoadPage(page)) {}
    ~TextPage() {
        if (text_) lib_.FPDFText_ClosePage(text_);
    }
    TextPage(const TextPage&) = delete;
    TextPage& operator=(const TextPage&) = delete;
    explicit operator bool() const { return text_ != nullptr; }
    FPDF_TEXTPAGE get() const { return text_; }
    FPDF_TEXTPAGE release() { return std::exchange(text_, nullptr); }

private:
    const Library& lib_;
    FPDF_TEXTPAGE text_;
};

CoreError page_failure(const Library& lib) {
    unsigned long code = lib.FPDF_GetLastError();
    return pdf_error(code == FPDF_ERR_SUCCESS ? FPDF_ERR_PAGE : code);
}

Status check_page(const PdfDocument& doc, std::uint32_t page) {
    if (page >= 65536 || page >= doc.pages)
        return Unexpected(CoreError::pdf(message("page ", page, " out of range (0..", doc.pages, ")")));
    return {};
}

// A page with its text page: the document's kept pair, else one built now (under `limits`)
// and kept when the budget allows. A pair that is not kept stays owned by `page` and `text`,
// which the caller holds for as long as it uses the pair.
struct PageText {
    FPDF_PAGE page = nullptr;
    FPDF_TEXTPAGE text = nullptr;
    std::size_t units = 0;  // UTF-16 units of all its text, line breaks included: what any part of it fits in
};

Result<PageText> text_page(const Library& lib, FPDF_DOCUMENT d, OpenDocument& doc, std::uint32_t index,
                           const WorkLimits& limits, std::optional<Page>& page, std::optional<TextPage>& text) {
    if (auto it = doc.text.pages.find(index); it != doc.text.pages.end())
        return PageText{it->second.page, it->second.text, it->second.units};
    page.emplace(lib, d, index);
    if (!*page) return Unexpected(page_failure(lib));
    {
        LimitScope scope(lib, limits);
        text.emplace(lib, page->get());
        if (std::optional<CoreError> stopped = scope.aborted()) return Unexpected(std::move(*stopped));
    }
    if (!*text) return Unexpected(page_failure(lib));
    PageText out{page->get(), text->get()};
    // Its length as page text (UTF-16 units, line breaks included) stands for its size.
    const int n = lib.FPDFText_GetBoundedText(out.text, -1e30, 1e30, 1e30, -1e30, nullptr, 0);
    out.units = static_cast<std::size_t>(std::max(n, 0));
    const std::size_t chars = out.units + 1;
    if (doc.text.chars + chars <= TextPages::kMaxChars) {
        doc.text.pages.emplace(index, TextPages::Kept{page->release(), text->release(), out.units});
        doc.text.chars += chars;
    }
    return out;
}

std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    for (char32_t c : code_points(utf8)) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Each unit is written in place (at most three bytes a unit, four for a pair), a lone
// surrogate as U+FFFD; ASCII, most of a page's text, without a call.
std::string from_utf16(const unsigned short* s, std::size_t n) {
    std::string out;
    out.resize_and_overwrite(n * 3, [&](char* begin, std::size_t) {
        char* p = begin;
        for (std::size_t i = 0; i < n; ++i) {
            char32_t c = s[i];
            if (c < 0x80) {
                *p++ = static_cast<char>(c);
                continue;
            }
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            }
            p = write_utf8(p, c);
        }
        return static_cast<std::size_t>(p - begin);
    });
    return out;
}

// A point of user space in the displayed page (points, top-left origin). Device
// coordinates are whole numbers, so the page is mapped at 64 units per point.
std::array<double, 2> to_display(const Library& lib, FPDF_PAGE page, float w, float h, double x, double y) {
    constexpr double kUnits = 64;
    const int sx = std::max(1, static_cast<int>(std::lround(w * kUnits)));
    const int sy = std::max(1, static_cast<int>(std::lround(h * kUnits)));
    int dx = 0, dy = 0;
    lib.FPDF_PageToDevice(page, 0, 0, sx, sy, 0, x, y, &dx, &dy);
    return {dx * (static_cast<double>(w) / sx), dy * (static_cast<double>(h) / sy)};
}

struct StringWriter : FPDF_FILEWRITE {
    std::string bytes;
    bool failed = false;
};

int write_block(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
    auto* w = static_cast<StringWriter*>(self);
    try {
        w->bytes.append(static_cast<const char*>(data), size);
        return 1;
    } catch (...) {
        w->failed = true;
        return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys

bool same_path(const fs::path& a, const fs::path& b) {
    auto next = [](fs::path::const_iterator& it, const fs::path::const_iterator& end) {
        while (it != end && (it->empty() || *it == ".")) ++it;
    };
    auto ia = a.begin(), ib = b.begin();
    const auto ea = a.end(), eb = b.end();
    for (;;) {
        next(ia, ea);
        next(ib, eb);
        if (ia == ea || ib == eb) return ia == ea && ib == eb;
        if (ia->native() != ib->native()) return false;
        ++ia;
        ++ib;
    }
}

Result<DocumentKey> DocumentKey::of(const fs::path& path, const std::optional<std::string>& password) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Unexpected(CoreError::io_errno(path));
    DocumentKey key;
    key.path = path;
    key.password = password;
    key.len = static_cast<std::uint64_t>(st.st_size);
    key.modified = Time{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return key;
}

bool DocumentKey::operator==(const DocumentKey& other) const {
    return len == other.len && same_path(path, other.path) && password == other.password &&
           modified == other.modified;
}

// ---------------------------------------------------------------------------
// Errors

std::string library_error_text(unsigned long code) {
    switch (code) {
    case FPDF_ERR_SUCCESS: return "no error";
    case FPDF_ERR_FILE: return "file not found or could not be opened";
    case FPDF_ERR_FORMAT: return "file not in PDF format or corrupted";
    case FPDF_ERR_PASSWORD: return "password required or incorrect password";
    case FPDF_ERR_SECURITY: return "unsupported security scheme";
    case FPDF_ERR_PAGE: return "page not found or content error";
    default: return "unknown error";
    }
}

CoreError pdf_error(unsigned long code) { return CoreError::pdf(library_error_text(code)); }


// ---------------------------------------------------------------------------
// The engine

Result<PdfEngine> PdfEngine::create_with(const fs::path& library_dir, PinCheck pin) {
    std::lock_guard lock(g_binding);
    if (!bound()) {
        Result<const Library*> lib = bind_pdfium(library_dir, pin);
        if (!lib) return Unexpected(lib.error());
        g_pdfium.store(*lib, std::memory_order_release);
    }
    return PdfEngine(library_dir);
}

Result<PdfEngine> PdfEngine::create(const fs::path& library_dir) { return create_with(library_dir, nullptr); }

std::string PdfEngine::library_version() {
    const Library* lib = bound();
    return lib && lib->version ? std::string(lib->version()) : std::string();
}

std::size_t PdfEngine::open_count_for_testing() {
    std::lock_guard lock(g_open_lock);
    return g_open.size();
}

bool PdfEngine::is_open_for_testing(const fs::path& path) {
    std::lock_guard lock(g_open_lock);
    for (const auto& e : g_open)
        if (same_path(e->key.path, path)) return true;
    return false;
}

Status testing::hold_document(const PdfDocument& doc, const std::function<void()>& f) {
    Result<bool> held = with_document<bool>(doc.path, doc.password, [&](const Library&, FPDF_DOCUMENT) -> Result<bool> {
        f();
        return true;
    });
    if (!held) return Unexpected(held.error());
    return {};
}

std::size_t testing::spare_handles(const PdfDocument& doc) {
    Result<DocumentKey> key = DocumentKey::of(doc.path, doc.password);
    if (!key) return 0;
    DocumentPtr entry;
    {
        std::lock_guard lock(g_open_lock);
        for (const auto& e : g_open)
            if (e->key == *key) entry = e;
    }
    if (!entry) return 0;
    std::lock_guard list(entry->spares_lock);
    std::size_t n = 0;
    for (const auto& s : entry->spares) n += s->document.load() != nullptr;
    return n;
}

Result<PdfDocument> PdfEngine::open(const fs::path& path, std::optional<std::string> password) const {
    struct Opened {
        std::uint32_t pages = 0;
        bool repaired = false;
    };
    Result<Opened> opened = with_document<Opened>(
        path, password, [&](const Library& lib, FPDF_DOCUMENT doc, const OpenDocument& entry) -> Result<Opened> {
            const int n = lib.FPDF_GetPageCount(doc);
            if (n < 0) return Unexpected(pdf_error(lib.FPDF_GetLastError()));
            if (n == 0) return Unexpected(damaged());
            if (n > 65535) {
                // A count past 32 bits reaches the int wrapped: the error names the one written.
                const long long written = written_page_count(path, password).value_or(-1);
                return Unexpected(CoreError::pdf(message(
                    "too many pages: ", written > std::numeric_limits<int>::max() ? written : n, " (at most 65535)")));
            }
            return Opened{static_cast<std::uint32_t>(n), entry.repaired};
        });
    if (!opened) return Unexpected(opened.error());
    PdfDocument doc{path, std::move(password), opened->pages};
    doc.repaired = opened->repaired;
    return doc;
}

void PdfEngine::abort_all() {
    if (const Library* lib = bound(); lib && lib->abort_all) lib->abort_all();
}

Result<std::vector<std::array<float, 2>>> PdfEngine::page_sizes(const PdfDocument& doc) const {
    using Sizes = std::vector<std::array<float, 2>>;
    return with_document<Sizes>(doc.path, doc.password, [](const Library& lib, FPDF_DOCUMENT d) -> Result<Sizes> {
        Sizes sizes;
        const int n = lib.FPDF_GetPageCount(d);
        for (int i = 0; i < n; ++i) {
            Page page(lib, d, static_cast<std::uint32_t>(i));
            if (!page) return Unexpected(page_failure(lib));
            sizes.push_back({lib.FPDF_GetPageWidthF(page.get()), lib.FPDF_GetPageHeightF(page.get())});
        }
        return sizes;
    });
}

Result<std::array<float, 2>> PdfEngine::page_size(const PdfDocument& doc, std::uint32_t index) const {
    using Size = std::array<float, 2>;
    if (Status s = check_page(doc, index); !s) return Unexpected(s.error());
    return with_page_reader<Size>(doc.path, doc.password, [&](const Library& lib, FPDF_DOCUMENT d) -> Result<Size> {
        const int n = lib.FPDF_GetPageCount(d);
        if (static_cast<std::int64_t>(index) >= n)
            return Unexpected(CoreError::pdf(message("page ", index, " out of range (0..", std::max(n, 0), ")")));
        Page page(lib, d, index);
        if (!page) return Unexpected(page_failure(lib));
        return Size{lib.FPDF_GetPageWidthF(page.get()), lib.FPDF_GetPageHeightF(page.get())};
    });
}

Result<RgbaImage> PdfEngine::render(const PdfDocument& doc, std::uint32_t index, float scale,
                                   const WorkLimits& limits) const {
    if (!std::isfinite(scale) || !(scale > 0))
        return Unexpected(CoreError::pdf(message("invalid render scale ", scale)));
    if (Status s = check_page(doc, index); !s) return Unexpected(s.error());
    // The page is drawn straight into the image's pixels in a handle of the document no other
    // thread works in (several handles draw other pages meanwhile); turning them into RGBA
    // happens after the handle is free again.
    RgbaImage image;
    Result<bool> drawn = with_page_reader<bool>(doc.path, doc.password, [&](const Library& lib, FPDF_DOCUMENT d) -> Result<bool> {
        Page page(lib, d, index);
        if (!page) return Unexpected(page_failure(lib));
        const double w = std::round(static_cast<double>(lib.FPDF_GetPageWidthF(page.get())) * scale);
        const double h = std::round(static_cast<double>(lib.FPDF_GetPageHeightF(page.get())) * scale);
        if (!(w <= static_cast<double>(limits::kPdfRenderMaxSide)) ||
            !(h <= static_cast<double>(limits::kPdfRenderMaxSide)) ||
            !(w * h <= static_cast<double>(limits::kPdfRenderMaxPixels)))
            return Unexpected(CoreError::pdf(message("page too large to render at scale ", scale)));
        const int pw = std::max(1, static_cast<int>(w)), ph = std::max(1, static_cast<int>(h));
        try {
            image.pixels.resize(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph) * 4);
        } catch (const std::bad_alloc&) {
            return Unexpected(CoreError::pdf(message("cannot allocate a ", pw, "×", ph, " bitmap")));
        }
        image.width = static_cast<std::uint32_t>(pw);
        image.height = static_cast<std::uint32_t>(ph);
        FPDF_BITMAP bitmap = lib.FPDFBitmap_CreateEx(pw, ph, FPDFBitmap_BGRx, image.pixels.data(), pw * 4);
        if (!bitmap) return Unexpected(CoreError::pdf(message("cannot allocate a ", pw, "×", ph, " bitmap")));
        struct BitmapGuard {
            const Library& lib;
            FPDF_BITMAP b;
            ~BitmapGuard() { lib.FPDFBitmap_Destroy(b); }
        } guard{lib, bitmap};
        lib.FPDFBitmap_FillRect(bitmap, 0, 0, pw, ph, 0xFFFFFFFF);
        {
            LimitScope scope(lib, limits);
            lib.FPDF_RenderPageBitmap(bitmap, page.get(), 0, 0, pw, ph, 0, FPDF_ANNOT);
            if (std::optional<CoreError> stopped = scope.aborted()) return Unexpected(std::move(*stopped));
        }
        // Only our own build reports a failed render; the upstream library draws what it can.
        if (lib.version && lib.FPDF_GetLastError() == FPDF_ERR_PAGE) return Unexpected(page_failure(lib));
        image.damaged = lib.last_damage && lib.last_damage() != 0;
        return true;
    });
    if (!drawn) return Unexpected(drawn.error());
    // BGRx words to RGBA bytes in place: swap the outer channels, make it opaque.
    std::uint8_t* px = image.pixels.data();
    const std::size_t count = image.pixels.size() / 4;
    for (std::size_t i = 0; i < count; ++i, px += 4) {
        std::uint32_t v;
        std::memcpy(&v, px, 4);
        v = (v & 0x0000FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | 0xFF000000u;
        std::memcpy(px, &v, 4);
    }
    return image;
}

Result<std::string> PdfEngine::page_text(const PdfDocument& doc, std::uint32_t index, const WorkLimits& limits) const {
    auto read = read_page_text(doc, index, limits);
    if (!read) return Unexpected(read.error());
    return std::move(read->text);
}

Result<PageTextRead> PdfEngine::read_page_text(const PdfDocument& doc, std::uint32_t index,
                                               const WorkLimits& limits) const {
    if (Status s = check_page(doc, index); !s) return Unexpected(s.error());
    return with_document<PageTextRead>(doc.path, doc.password, [&](const Library& lib, FPDF_DOCUMENT d,
                                                                   OpenDocument& entry) -> Result<PageTextRead> {
        std::optional<Page> own_page;
        std::optional<TextPage> own_text;
        Result<PageText> pt = text_page(lib, d, entry, index, limits, own_page, own_text);
        if (!pt) return Unexpected(pt.error());
        const FPDF_PAGE page = pt->page;
        const FPDF_TEXTPAGE text = pt->text;
        // The whole page in user space: the displayed page's corners mapped back, so a crop
        // box away from the origin or a turned page loses nothing.
        const float w = lib.FPDF_GetPageWidthF(page), h = lib.FPDF_GetPageHeightF(page);
        const int sx = std::max(1, static_cast<int>(std::ceil(w))), sy = std::max(1, static_cast<int>(std::ceil(h)));
        double left = 1e300, right = -1e300, bottom = 1e300, top = -1e300;
        for (auto [dx, dy] : {std::pair{0, 0}, std::pair{sx, 0}, std::pair{0, sy}, std::pair{sx, sy}}) {
            double px = 0, py = 0;
            lib.FPDF_DeviceToPage(page, 0, 0, sx, sy, 0, dx, dy, &px, &py);
            left = std::min(left, px);
            right = std::max(right, px);
            bottom = std::min(bottom, py);
            top = std::max(top, py);
        }
        PageTextRead out;
        out.damaged = lib.text_damaged && lib.text_damaged(text) != 0;
        // The page's part of the text fits in the length of all of it: one pass, not a count first.
        if (pt->units == 0 || pt->units > static_cast<std::size_t>(std::numeric_limits<int>::max() - 1))
            return out;
        const int n = static_cast<int>(pt->units);
        std::vector<unsigned short> buf(pt->units + 1);
        const int got = lib.FPDFText_GetBoundedText(text, left, top, right, bottom, buf.data(), n + 1);
        out.text = from_utf16(buf.data(), static_cast<std::size_t>(std::clamp(got, 0, n)));
        return out;
    });
}

Result<std::vector<SearchHit>> PdfEngine::search(const PdfDocument& doc, std::string_view query,
                                                 const WorkLimits& limits) const {
    using Hits = std::vector<SearchHit>;
    if (trim(query).empty()) return Hits{};
    std::u16string wide = to_utf16(query);
    std::vector<unsigned short> needle(wide.begin(), wide.end());
    needle.push_back(0);
    return with_document<Hits>(doc.path, doc.password, [&](const Library& lib, FPDF_DOCUMENT d,
                                                           OpenDocument& entry) -> Result<Hits> {
        Hits hits;
        const int n = lib.FPDF_GetPageCount(d);
        for (int i = 0; i < n; ++i) {
            std::optional<Page> own_page;
            std::optional<TextPage> own_text;
            Result<PageText> pt = text_page(lib, d, entry, static_cast<std::uint32_t>(i), limits, own_page, own_text);
            if (!pt) return Unexpected(pt.error());
            const FPDF_PAGE page = pt->page;
            const FPDF_TEXTPAGE text = pt->text;
            const float w = lib.FPDF_GetPageWidthF(page), h = lib.FPDF_GetPageHeightF(page);
            FPDF_SCHHANDLE find = lib.FPDFText_FindStart(text, needle.data(), 0, 0);
            if (!find) return Unexpected(page_failure(lib));
            // One hit per match, in reading order: stepping through hits steps through matches.
            while (lib.FPDFText_FindNext(find)) {
                SearchHit hit{static_cast<std::uint32_t>(i), {}};
                const int start = lib.FPDFText_GetSchResultIndex(find);
                const int count = lib.FPDFText_GetSchCount(find);
                const int rects = lib.FPDFText_CountRects(text, start, count);
                for (int r = 0; r < rects; ++r) {
                    double l = 0, t = 0, rt = 0, b = 0;
                    if (!lib.FPDFText_GetRect(text, r, &l, &t, &rt, &b)) continue;
                    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
                    for (auto [px, py] : {std::pair{l, t}, std::pair{rt, t}, std::pair{l, b}, std::pair{rt, b}}) {
                        auto [dx, dy] = to_display(lib, page, w, h, px, py);
                        x0 = std::min(x0, static_cast<float>(dx));
                        x1 = std::max(x1, static_cast<float>(dx));
                        y0 = std::min(y0, static_cast<float>(dy));
                        y1 = std::max(y1, static_cast<float>(dy));
                    }
                    hit.rects.push_back({x0, y0, x1 - x0, y1 - y0});
                }
                if (!hit.rects.empty()) hits.push_back(std::move(hit));
            }
            lib.FPDFText_FindClose(find);
        }
        return hits;
    });
}

// ---------------------------------------------------------------------------
// Building

struct PdfBuilder::Impl {
    const Library& lib;
    FPDF_DOCUMENT doc;
    std::vector<FPDF_FONT> fonts;
    std::vector<FPDF_PAGE> pages;
    // Embedded images: an object never inserted, copied for every placement. A library
    // without our sharing call gets the source again for each placement instead.
    struct Embedded {
        FPDF_PAGEOBJECT object = nullptr;
        std::optional<RgbaImage> pixels;
        std::vector<std::uint8_t> jpeg;
    };
    std::vector<Embedded> images;

    ~Impl() {
        for (const Embedded& e : images)
            if (e.object) lib.FPDFPageObj_Destroy(e.object);
        for (FPDF_PAGE p : pages) lib.FPDF_ClosePage(p);
        for (FPDF_FONT f : fonts) lib.FPDFFont_Close(f);
    }
    Result<FPDF_PAGEOBJECT> bitmap_object(const RgbaImage& image, FPDF_PAGE page) const;
    Result<FPDF_PAGEOBJECT> jpeg_object(std::span<const std::uint8_t> jpeg) const;

    CoreError failure(std::string_view what) const {
        unsigned long code = lib.FPDF_GetLastError();
        return CoreError::pdf(message(what, ": ", library_error_text(code == FPDF_ERR_SUCCESS ? FPDF_ERR_UNKNOWN : code)));
    }
    Result<FPDF_PAGE> page(PageId id) const {
        if (id >= pages.size()) return Unexpected(CoreError::pdf(message("no page ", id, " in the new document")));
        return pages[id];
    }
    // Inserts an object or destroys it, so no object is ever left without an owner.
    // A text object whose glyphs were set (`ok`) placed, coloured and, for a simulated bold,
    // outlined, then inserted.
    Status place_text(FPDF_PAGE page, FPDF_PAGEOBJECT obj, bool ok, const PdfMatrix& m, PdfColor fill,
                      std::optional<float> bold_width) const {
        if (ok) {
            lib.FPDFPageObj_Transform(obj, m.a, m.b, m.c, m.d, m.e, m.f);
            ok = lib.FPDFPageObj_SetFillColor(obj, fill.r, fill.g, fill.b, fill.a);
        }
        if (ok && bold_width)
            ok = lib.FPDFPageObj_SetStrokeColor(obj, fill.r, fill.g, fill.b, fill.a) &&
                 lib.FPDFPageObj_SetStrokeWidth(obj, *bold_width) &&
                 lib.FPDFTextObj_SetTextRenderMode(obj, FPDF_TEXTRENDERMODE_FILL_STROKE);
        return insert(page, obj, ok, "cannot make a text object");
    }
    Status insert(FPDF_PAGE page, FPDF_PAGEOBJECT obj, bool ok, std::string_view what) const {
        if (!ok) {
            lib.FPDFPageObj_Destroy(obj);
            return Unexpected(failure(what));
        }
        lib.FPDFPage_InsertObject(page, obj);
        return {};
    }
    Status path(PageId id, FPDF_PAGEOBJECT obj, PdfColor color, std::optional<float> stroke) const {
        Result<FPDF_PAGE> p = page(id);
        if (!p) {
            lib.FPDFPageObj_Destroy(obj);
            return Unexpected(p.error());
        }
        bool ok = true;
        if (stroke) {
            ok = lib.FPDFPageObj_SetStrokeColor(obj, color.r, color.g, color.b, color.a) &&
                 lib.FPDFPageObj_SetStrokeWidth(obj, *stroke) &&
                 lib.FPDFPath_SetDrawMode(obj, FPDF_FILLMODE_NONE, 1);
        } else {
            ok = lib.FPDFPageObj_SetFillColor(obj, color.r, color.g, color.b, color.a) &&
                 lib.FPDFPath_SetDrawMode(obj, FPDF_FILLMODE_WINDING, 0);
        }
        return insert(*p, obj, ok, "cannot draw a path");
    }
};

PdfBuilder::~PdfBuilder() { delete impl_; }

Result<PdfBuilder::FontId> PdfBuilder::load_font(std::span<const std::uint8_t> truetype) {
    if (truetype.empty() || truetype.size() > 0xFFFFFFFFu) return Unexpected(CoreError::pdf("cannot load a font: no font data"));
    FPDF_FONT font = impl_->lib.FPDFText_LoadFont(impl_->doc, truetype.data(), static_cast<std::uint32_t>(truetype.size()),
                                                  FPDF_FONT_TRUETYPE, 1);
    if (!font) return Unexpected(impl_->failure("cannot load a font"));
    impl_->fonts.push_back(font);
    return impl_->fonts.size() - 1;
}

Result<PdfBuilder::PageId> PdfBuilder::new_page(float width, float height) {
    const int at = static_cast<int>(impl_->pages.size());
    FPDF_PAGE page = impl_->lib.FPDFPage_New(impl_->doc, at, width, height);
    if (!page) return Unexpected(impl_->failure(message("cannot add a ", width, "×", height, " page")));
    impl_->pages.push_back(page);
    return impl_->pages.size() - 1;
}

Status PdfBuilder::fill_rect(PageId page, float x0, float y0, float x1, float y1, PdfColor color) {
    FPDF_PAGEOBJECT obj = impl_->lib.FPDFPageObj_CreateNewRect(x0, y0, x1 - x0, y1 - y0);
    if (!obj) return Unexpected(impl_->failure("cannot make a rectangle"));
    return impl_->path(page, obj, color, std::nullopt);
}

Status PdfBuilder::stroke_rect(PageId page, float x0, float y0, float x1, float y1, PdfColor color, float width) {
    FPDF_PAGEOBJECT obj = impl_->lib.FPDFPageObj_CreateNewRect(x0, y0, x1 - x0, y1 - y0);
    if (!obj) return Unexpected(impl_->failure("cannot make a rectangle"));
    return impl_->path(page, obj, color, width);
}

Status PdfBuilder::line(PageId page, float x0, float y0, float x1, float y1, PdfColor color, float width) {
    FPDF_PAGEOBJECT obj = impl_->lib.FPDFPageObj_CreateNewPath(x0, y0);
    if (!obj) return Unexpected(impl_->failure("cannot make a line"));
    if (!impl_->lib.FPDFPath_LineTo(obj, x1, y1)) {
        impl_->lib.FPDFPageObj_Destroy(obj);
        return Unexpected(impl_->failure("cannot make a line"));
    }
    return impl_->path(page, obj, color, width);
}

Result<FPDF_PAGEOBJECT> PdfBuilder::Impl::bitmap_object(const RgbaImage& image, FPDF_PAGE page) const {
    if (image.width == 0 || image.height == 0 || image.width > limits::kPdfRenderMaxSide ||
        image.height > limits::kPdfRenderMaxSide ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return Unexpected(CoreError::pdf(message("cannot embed a ", image.width, "×", image.height, " image")));
    // An opaque picture of greys only (a grey or bitonal source) is embedded at one sample a
    // pixel, not three.
    bool grey = true;
    for (std::size_t i = 0; grey && i < image.pixels.size(); i += 4)
        grey = image.pixels[i] == image.pixels[i + 1] && image.pixels[i] == image.pixels[i + 2] &&
               image.pixels[i + 3] == 255;
    FPDF_BITMAP bitmap =
        grey ? lib.FPDFBitmap_CreateEx(static_cast<int>(image.width), static_cast<int>(image.height), FPDFBitmap_Gray,
                                       nullptr, 0)
             : lib.FPDFBitmap_Create(static_cast<int>(image.width), static_cast<int>(image.height), 1);
    if (!bitmap) return Unexpected(failure("cannot make an image"));
    auto* dst = static_cast<std::uint8_t*>(lib.FPDFBitmap_GetBuffer(bitmap));
    const int stride = lib.FPDFBitmap_GetStride(bitmap);
    for (std::uint32_t row = 0; row < image.height; ++row) {
        const std::uint8_t* s = image.pixels.data() + static_cast<std::size_t>(row) * image.width * 4;
        std::uint8_t* d = dst + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
        if (grey) {
            for (std::uint32_t col = 0; col < image.width; ++col, s += 4) d[col] = s[0];
            continue;
        }
        for (std::uint32_t col = 0; col < image.width; ++col, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    }
    FPDF_PAGEOBJECT obj = lib.FPDFPageObj_NewImageObj(doc);
    if (!obj) {
        lib.FPDFBitmap_Destroy(bitmap);
        return Unexpected(failure("cannot make an image"));
    }
    FPDF_PAGE pages[1] = {page};
    const bool ok = lib.FPDFImageObj_SetBitmap(page ? pages : nullptr, page ? 1 : 0, obj, bitmap);
    lib.FPDFBitmap_Destroy(bitmap);
    if (!ok) {
        lib.FPDFPageObj_Destroy(obj);
        return Unexpected(failure("cannot make an image"));
    }
    return obj;
}

namespace {

struct JpegSource {
    std::span<const std::uint8_t> bytes;
    static int get_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
        const auto* src = static_cast<const JpegSource*>(param);
        if (position > src->bytes.size() || size > src->bytes.size() - position) return 0;
        std::memcpy(buf, src->bytes.data() + position, size);
        return 1;
    }
};

}  // namespace

Result<FPDF_PAGEOBJECT> PdfBuilder::Impl::jpeg_object(std::span<const std::uint8_t> jpeg) const {
    if (jpeg.size() < 4 || jpeg.size() > (1u << 30)) return Unexpected(CoreError::pdf("cannot embed a JPEG image: bad size"));
    FPDF_PAGEOBJECT obj = lib.FPDFPageObj_NewImageObj(doc);
    if (!obj) return Unexpected(failure("cannot make an image"));
    JpegSource src{jpeg};
    FPDF_FILEACCESS access{static_cast<unsigned long>(jpeg.size()), &JpegSource::get_block, &src};
    if (!lib.FPDFImageObj_LoadJpegFileInline(nullptr, 0, obj, &access)) {
        lib.FPDFPageObj_Destroy(obj);
        return Unexpected(failure("cannot embed a JPEG image"));
    }
    return obj;
}

Status PdfBuilder::image(PageId id, const RgbaImage& image, float x, float y, float width, float height) {
    Result<FPDF_PAGE> page = impl_->page(id);
    if (!page) return Unexpected(page.error());
    Result<FPDF_PAGEOBJECT> obj = impl_->bitmap_object(image, *page);
    if (!obj) return Unexpected(obj.error());
    impl_->lib.FPDFPageObj_Transform(*obj, width, 0, 0, height, x, y);
    return impl_->insert(*page, *obj, true, "cannot make an image");
}

Result<PdfBuilder::ImageId> PdfBuilder::add_image(const RgbaImage& image) {
    Result<FPDF_PAGEOBJECT> obj = impl_->bitmap_object(image, nullptr);
    if (!obj) return Unexpected(obj.error());
    Impl::Embedded e;
    e.object = *obj;
    if (!impl_->lib.share_image) e.pixels = image;
    impl_->images.push_back(std::move(e));
    return impl_->images.size() - 1;
}

Result<PdfBuilder::ImageId> PdfBuilder::add_jpeg(std::span<const std::uint8_t> jpeg) {
    Result<FPDF_PAGEOBJECT> obj = impl_->jpeg_object(jpeg);
    if (!obj) return Unexpected(obj.error());
    Impl::Embedded e;
    e.object = *obj;
    if (!impl_->lib.share_image) e.jpeg.assign(jpeg.begin(), jpeg.end());
    impl_->images.push_back(std::move(e));
    return impl_->images.size() - 1;
}

bool PdfBuilder::embeds_flate() const { return impl_->lib.load_flate && impl_->lib.share_image; }

Result<PdfBuilder::ImageId> PdfBuilder::add_flate(const FlateImage& image) {
    const Library& lib = impl_->lib;
    // Placements share the one object: a library without shared images never gets here.
    if (!embeds_flate()) return Unexpected(CoreError::pdf("this PDF library embeds no compressed samples"));
    if (image.width == 0 || image.height == 0 || image.width > limits::kPdfRenderMaxSide ||
        image.height > limits::kPdfRenderMaxSide || image.data.empty() || image.data.size() > (1u << 30))
        return Unexpected(CoreError::pdf(message("cannot embed a ", image.width, "×", image.height, " image")));
    FPDF_PAGEOBJECT obj = lib.FPDFPageObj_NewImageObj(impl_->doc);
    if (!obj) return Unexpected(impl_->failure("cannot make an image"));
    if (!lib.load_flate(obj, static_cast<int>(image.width), static_cast<int>(image.height), static_cast<int>(image.bits),
                        static_cast<int>(image.colors), image.data.data(), static_cast<unsigned long>(image.data.size()))) {
        lib.FPDFPageObj_Destroy(obj);
        return Unexpected(impl_->failure("cannot embed compressed samples"));
    }
    Impl::Embedded e;
    e.object = obj;
    impl_->images.push_back(std::move(e));
    return impl_->images.size() - 1;
}

Status PdfBuilder::place_image(PageId id, ImageId image, float x, float y, float width, float height) {
    Result<FPDF_PAGE> page = impl_->page(id);
    if (!page) return Unexpected(page.error());
    if (image >= impl_->images.size()) return Unexpected(CoreError::pdf(message("no image ", image, " in the new document")));
    const Impl::Embedded& e = impl_->images[image];
    const Library& lib = impl_->lib;
    FPDF_PAGEOBJECT obj = nullptr;
    if (lib.share_image) {
        obj = lib.share_image(e.object);
        if (!obj) return Unexpected(impl_->failure("cannot place an image"));
    } else {
        Result<FPDF_PAGEOBJECT> fresh = e.pixels ? impl_->bitmap_object(*e.pixels, *page) : impl_->jpeg_object(e.jpeg);
        if (!fresh) return Unexpected(fresh.error());
        obj = *fresh;
    }
    lib.FPDFPageObj_Transform(obj, width, 0, 0, height, x, y);
    return impl_->insert(*page, obj, true, "cannot place an image");
}

Status PdfBuilder::text(PageId id, FontId font, float size, std::string_view utf8, const PdfMatrix& m, PdfColor fill,
                        std::optional<float> bold_width) {
    Result<FPDF_PAGE> page = impl_->page(id);
    if (!page) return Unexpected(page.error());
    if (font >= impl_->fonts.size()) return Unexpected(CoreError::pdf(message("no font ", font, " in the new document")));
    const Library& lib = impl_->lib;
    FPDF_PAGEOBJECT obj = lib.FPDFPageObj_CreateTextObj(impl_->doc, impl_->fonts[font], size);
    if (!obj) return Unexpected(impl_->failure("cannot make a text object"));
    std::u16string wide = to_utf16(utf8);
    std::vector<unsigned short> buf(wide.begin(), wide.end());
    buf.push_back(0);
    bool ok = lib.FPDFText_SetText(obj, buf.data());
    return impl_->place_text(*page, obj, ok, m, fill, bold_width);
}

bool PdfBuilder::draws_glyphs() const { return impl_->lib.set_glyphs != nullptr; }

Status PdfBuilder::glyphs(PageId id, FontId font, float size, std::string_view utf8, std::span<const PdfGlyph> glyphs,
                          const PdfMatrix& m, PdfColor fill, std::optional<float> bold_width) {
    Result<FPDF_PAGE> page = impl_->page(id);
    if (!page) return Unexpected(page.error());
    if (font >= impl_->fonts.size()) return Unexpected(CoreError::pdf(message("no font ", font, " in the new document")));
    const Library& lib = impl_->lib;
    if (!lib.set_glyphs) return Unexpected(CoreError::pdf("this PDF library draws no shaped text"));
    if (glyphs.empty() || utf8.empty()) return {};
    // Byte offsets of the text become UTF-16 code units.
    std::vector<std::uint32_t> unit_at(utf8.size() + 1, 0);
    std::u16string wide;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t before = wide.size();
        std::size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(utf8[at]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        len = std::min(len, utf8.size() - at);
        wide += to_utf16(utf8.substr(at, len));
        for (std::size_t k = 0; k < len; ++k) unit_at[at + k] = static_cast<std::uint32_t>(before);
        at += len;
    }
    unit_at[utf8.size()] = static_cast<std::uint32_t>(wide.size());
    if (wide.empty() || wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) || glyphs.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return Unexpected(CoreError::pdf("cannot make a text object: text too long"));
    std::vector<std::uint32_t> ids, clusters;
    std::vector<float> origins;
    ids.reserve(glyphs.size());
    clusters.reserve(glyphs.size());
    origins.reserve(2 * glyphs.size());
    for (const PdfGlyph& g : glyphs) {
        ids.push_back(g.id);
        clusters.push_back(unit_at[std::min<std::size_t>(g.cluster, utf8.size() - 1)]);
        origins.push_back(g.x);
        origins.push_back(g.y);
    }
    std::vector<unsigned short> buf(wide.begin(), wide.end());
    buf.push_back(0);
    FPDF_PAGEOBJECT obj = lib.FPDFPageObj_CreateTextObj(impl_->doc, impl_->fonts[font], size);
    if (!obj) return Unexpected(impl_->failure("cannot make a text object"));
    bool ok = lib.set_glyphs(obj, ids.data(), origins.data(), clusters.data(), static_cast<int>(ids.size()), buf.data(),
                             static_cast<int>(wide.size()));
    return impl_->place_text(*page, obj, ok, m, fill, bold_width);
}

Status PdfBuilder::generate_content(PageId id) {
    Result<FPDF_PAGE> page = impl_->page(id);
    if (!page) return Unexpected(page.error());
    if (!impl_->lib.FPDFPage_GenerateContent(*page)) return Unexpected(impl_->failure("cannot write the page content"));
    return {};
}

Status PdfBuilder::link(PageId id, float x0, float y0, float x1, float y1, std::string_view uri, std::string_view modified) {
    Result<FPDF_PAGE> page = impl_->page(id);
    if (!page) return Unexpected(page.error());
    const Library& lib = impl_->lib;
    FPDF_ANNOTATION annot = lib.FPDFPage_CreateAnnot(*page, FPDF_ANNOT_LINK);
    if (!annot) return Unexpected(impl_->failure("cannot make a link"));
    const std::string target(uri);
    const FS_RECTF rect{x0, y1, x1, y0};
    std::u16string wide = to_utf16(modified);
    std::vector<unsigned short> date(wide.begin(), wide.end());
    date.push_back(0);
    const bool ok = lib.FPDFAnnot_SetURI(annot, target.c_str()) && lib.FPDFAnnot_SetRect(annot, &rect) &&
                    lib.FPDFAnnot_SetStringValue(annot, "M", date.data());
    lib.FPDFPage_CloseAnnot(annot);
    if (!ok) return Unexpected(impl_->failure("cannot make a link"));
    return {};
}

Status PdfEngine::create(const fs::path& path, const PdfBuildStep& build) const {
    // Readers of the old file go on with it; they find the new one by its changed key.
    drop_path(path);
    const Library* lib = bound();
    if (!lib) return Unexpected(CoreError::pdf("pdfium is not initialised"));
    FPDF_DOCUMENT doc = lib->FPDF_CreateNewDocument();
    if (!doc) return Unexpected(pdf_error(lib->FPDF_GetLastError()));
    struct DocGuard {
        const Library& lib;
        FPDF_DOCUMENT d;
        ~DocGuard() { lib.FPDF_CloseDocument(d); }
    } doc_guard{*lib, doc};
    StringWriter writer;
    {
        PdfBuilder builder(new PdfBuilder::Impl{*lib, doc, {}, {}, {}});
        if (Status s = build(builder); !s) return s;
        writer.version = 1;
        writer.WriteBlock = write_block;
        // Pages and fonts stay open until the save has written them.
        if (!lib->FPDF_SaveAsCopy(doc, &writer, FPDF_NO_INCREMENTAL) || writer.failed) {
            const unsigned long code = lib->FPDF_GetLastError();
            return Unexpected(pdf_error(code == FPDF_ERR_SUCCESS ? FPDF_ERR_UNKNOWN : code));
        }
    }
    Status written = write_atomic(path, writer.bytes);
    drop_path(path);
    return written;
}

}  // namespace ovisto::pdf
