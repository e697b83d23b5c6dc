/* libpdfium.so over MuPDF: the library, documents, pages, bitmaps and rendering.
   Every entry point catches MuPDF's errors where they arise (fz_try never spans the
   API boundary) and leaves a code for FPDF_GetLastError on the calling thread. Each
   thread works through its own clone of one base context; MuPDF's shared state is
   guarded by the locks below, and all allocations go through a capped allocator. */
#include "platform/pdfium/pdfium_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* --- allocator: every MuPDF allocation counts against one cap, and an allocation made
   inside a limited run also against that run's own budget */

typedef struct {
    size_t size;
    unsigned long owner; /* the run that made it, 0 for none; keeps the payload 16-byte aligned */
} alloc_head;

static atomic_size_t g_allocated;
static atomic_ulong g_run_serial;

/* The calling thread's run: its serial number, bytes it holds, its budget. */
static __thread unsigned long t_run_id;
static __thread size_t t_run_bytes;
static __thread size_t t_run_max;
static __thread ov_run* t_run;

static void run_abort(ov_run* run, int reason);

/* Whether `size` more bytes stay within the calling thread's run budget. */
static int run_admits(size_t size) {
    if (!t_run_id || !t_run_max) return 1;
    if (size > t_run_max || t_run_bytes > t_run_max - size) {
        if (t_run) run_abort(t_run, OVISTO_ABORT_MEMORY);
        return 0;
    }
    return 1;
}

static void* capped_malloc(void* user, size_t size) {
    (void)user;
    if (size > OV_ALLOC_CAP) return NULL;
    if (!run_admits(size)) return NULL;
    size_t now = atomic_fetch_add(&g_allocated, size) + size;
    if (now > OV_ALLOC_CAP) {
        atomic_fetch_sub(&g_allocated, size);
        return NULL;
    }
    alloc_head* h = (alloc_head*)malloc(sizeof(alloc_head) + size);
    if (!h) {
        atomic_fetch_sub(&g_allocated, size);
        return NULL;
    }
    h->size = size;
    h->owner = t_run_id;
    if (t_run_id) t_run_bytes += size;
    return h + 1;
}

static void capped_free(void* user, void* p) {
    (void)user;
    if (!p) return;
    alloc_head* h = (alloc_head*)p - 1;
    atomic_fetch_sub(&g_allocated, h->size);
    if (h->owner && h->owner == t_run_id) t_run_bytes = t_run_bytes > h->size ? t_run_bytes - h->size : 0;
    free(h);
}

static void* capped_realloc(void* user, void* p, size_t size) {
    if (!p) return capped_malloc(user, size);
    if (size == 0) {
        capped_free(user, p);
        return NULL;
    }
    alloc_head* h = (alloc_head*)p - 1;
    size_t old = h->size;
    const int mine = h->owner && h->owner == t_run_id;
    if (size > OV_ALLOC_CAP) return NULL;
    if (size > old && mine && !run_admits(size - old)) return NULL;
    if (size > old) {
        size_t now = atomic_fetch_add(&g_allocated, size - old) + (size - old);
        if (now > OV_ALLOC_CAP) {
            atomic_fetch_sub(&g_allocated, size - old);
            return NULL;
        }
    }
    alloc_head* n = (alloc_head*)realloc(h, sizeof(alloc_head) + size);
    if (!n) {
        if (size > old) atomic_fetch_sub(&g_allocated, size - old);
        return NULL;
    }
    if (size < old) atomic_fetch_sub(&g_allocated, old - size);
    if (mine) t_run_bytes = size > old ? t_run_bytes + (size - old) : (t_run_bytes > old - size ? t_run_bytes - (old - size) : 0);
    n->size = size;
    return n + 1;
}

static fz_alloc_context g_alloc = {NULL, capped_malloc, capped_realloc, capped_free};

/* --- locks and contexts */

/* MuPDF takes its allocation lock for every allocation and every reference it counts (a
   text page takes it several times a character) and holds it for a few instructions: that
   one is a spin lock that yields after a short spin. The others (fonts, the glyph cache) are
   held through longer work and stay mutexes. */
static pthread_mutex_t g_locks[FZ_LOCK_MAX];
static atomic_int g_alloc_lock;

static void lock_fn(void* user, int lock) {
    (void)user;
    if (lock != FZ_LOCK_ALLOC) {
        pthread_mutex_lock(&g_locks[lock]);
        return;
    }
    for (;;) {
        if (!atomic_exchange_explicit(&g_alloc_lock, 1, memory_order_acquire)) return;
        for (int i = 0; i < 100 && atomic_load_explicit(&g_alloc_lock, memory_order_relaxed); ++i)
            __builtin_ia32_pause();
        if (atomic_load_explicit(&g_alloc_lock, memory_order_relaxed)) sched_yield();
    }
}
static void unlock_fn(void* user, int lock) {
    (void)user;
    if (lock != FZ_LOCK_ALLOC) {
        pthread_mutex_unlock(&g_locks[lock]);
        return;
    }
    atomic_store_explicit(&g_alloc_lock, 0, memory_order_release);
}
static fz_locks_context g_locks_ctx = {NULL, lock_fn, unlock_fn};

static fz_context* g_base;
static pthread_mutex_t g_base_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_key_t g_ctx_key;
static pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
static __thread fz_context* t_ctx;
static __thread unsigned long t_error;

/* Set when MuPDF says, in a warning, that it kept only what came before broken data of a
   stream (it reads on as if the stream ended there). */
static __thread int t_stream_broken;

static void quiet(void* user, const char* message) {
    (void)user;
    static const char* const broken[] = {"zlib error", "premature end", "read error", "lzw", "truncated",
                                         "unexpected end"};
    /* A wrong checksum at the end of whole data loses nothing. */
    if (!message || strstr(message, "data check")) return;
    for (size_t i = 0; i < sizeof broken / sizeof broken[0]; ++i)
        if (strstr(message, broken[i])) t_stream_broken = 1;
}

void ov_stream_watch_begin(fz_context* ctx) {
    /* MuPDF holds back a warning like the one before it: each watch sees its own. */
    fz_flush_warnings(ctx);
    t_stream_broken = 0;
}

int ov_stream_watch_end(fz_context* ctx) {
    fz_flush_warnings(ctx);
    return t_stream_broken;
}

static void drop_thread_ctx(void* p) {
    if (p) fz_drop_context((fz_context*)p);
}

static void init_once(void) {
    for (int i = 0; i < FZ_LOCK_MAX; ++i) pthread_mutex_init(&g_locks[i], NULL);
    pthread_key_create(&g_ctx_key, drop_thread_ctx);
    fz_context* ctx = fz_new_context(&g_alloc, &g_locks_ctx, OV_STORE_BYTES);
    if (!ctx) return;
    fz_set_warning_callback(ctx, quiet, NULL);
    fz_set_error_callback(ctx, quiet, NULL);
    pthread_mutex_lock(&g_base_lock);
    g_base = ctx;
    pthread_mutex_unlock(&g_base_lock);
}

void FPDF_InitLibrary(void) { pthread_once(&g_init_once, init_once); }

fz_context* ov_ctx(void) {
    if (t_ctx) return t_ctx;
    pthread_mutex_lock(&g_base_lock);
    fz_context* base = g_base;
    fz_context* clone = base ? fz_clone_context(base) : NULL;
    pthread_mutex_unlock(&g_base_lock);
    if (!clone) {
        t_error = FPDF_ERR_UNKNOWN;
        return NULL;
    }
    fz_set_warning_callback(clone, quiet, NULL);
    fz_set_error_callback(clone, quiet, NULL);
    pthread_setspecific(g_ctx_key, clone);
    t_ctx = clone;
    return clone;
}

void ov_set_error(unsigned long code) { t_error = code; }
unsigned long FPDF_GetLastError(void) { return t_error; }


/* --- limited runs and their watchdog */

static pthread_mutex_t g_runs_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_runs_wake = PTHREAD_COND_INITIALIZER;
static ov_run* g_runs; /* guarded by g_runs_lock */
static pthread_once_t g_watchdog_once = PTHREAD_ONCE_INIT;
static int g_watchdog_started;

static __thread OVISTO_LIMITS t_limits;
static __thread int t_last_abort;
static __thread int t_damage; /* the last render's content broke off at damage */

static unsigned long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000ull + (unsigned long long)ts.tv_nsec / 1000000ull;
}

/* The first reason wins; MuPDF stops at its next check of the flag. */
static void run_abort(ov_run* run, int reason) {
    int none = OVISTO_ABORT_NONE;
    __atomic_compare_exchange_n(&run->reason, &none, reason, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    __atomic_store_n(&run->cookie.abort, 1, __ATOMIC_RELEASE);
}

static int g_watchdog_idle; /* guarded by g_runs_lock: asleep until a run is listed */

static void wait_10ms(void) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 10 * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&g_runs_wake, &g_runs_lock, &until);
}

/* Looks at every listed run every 10 ms while there are any, and for a second after the
   last: pages read one after another then start without waking it (a wake-up per page is a
   switch of threads per page). Only after that second does it sleep until a run begins. */
static void* watchdog(void* unused) {
    (void)unused;
    int empty_looks = 0;
    pthread_mutex_lock(&g_runs_lock);
    for (;;) {
        if (!g_runs) {
            if (empty_looks < 100) {
                ++empty_looks;
                wait_10ms();
                continue;
            }
            g_watchdog_idle = 1;
            while (!g_runs) pthread_cond_wait(&g_runs_wake, &g_runs_lock);
            g_watchdog_idle = 0;
        }
        empty_looks = 0;
        const unsigned long long now = now_ms();
        for (ov_run* r = g_runs; r; r = r->next) {
            if (__atomic_load_n(&r->reason, __ATOMIC_ACQUIRE) != OVISTO_ABORT_NONE) continue;
            if (r->should_abort && r->should_abort(r->user))
                run_abort(r, OVISTO_ABORT_CANCELLED);
            else if (r->deadline_ms && now >= r->deadline_ms)
                run_abort(r, OVISTO_ABORT_TIME);
        }
        wait_10ms();
    }
    return NULL;
}

static void start_watchdog(void) {
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    /* The watchdog must see no signal the program handles on its own threads. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    g_watchdog_started = pthread_create(&thread, &attr, watchdog, NULL) == 0;
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    pthread_attr_destroy(&attr);
}

void ov_run_begin(ov_run* run) {
    memset(run, 0, sizeof *run);
    run->should_abort = t_limits.should_abort;
    run->user = t_limits.user;
    run->max_operations = t_limits.max_operations;
    if (t_limits.time_ms) run->deadline_ms = now_ms() + t_limits.time_ms;
    const int watched = run->should_abort || run->deadline_ms;
    if (watched) pthread_once(&g_watchdog_once, start_watchdog);
    pthread_mutex_lock(&g_runs_lock);
    /* The watchdog looks every 10 ms on its own unless it has gone to sleep. */
    const int wake = watched && g_watchdog_idle;
    run->next = g_runs;
    if (g_runs) g_runs->prev = run;
    g_runs = run;
    if (wake) pthread_cond_signal(&g_runs_wake);
    pthread_mutex_unlock(&g_runs_lock);
    t_run = run;
    t_run_id = atomic_fetch_add(&g_run_serial, 1) + 1;
    t_run_bytes = 0;
    t_run_max = (size_t)t_limits.max_bytes;
    t_last_abort = OVISTO_ABORT_NONE;
}

int ov_run_end(ov_run* run) {
    pthread_mutex_lock(&g_runs_lock);
    if (run->prev) run->prev->next = run->next;
    else g_runs = run->next;
    if (run->next) run->next->prev = run->prev;
    pthread_mutex_unlock(&g_runs_lock);
    t_run = NULL;
    t_run_id = 0;
    t_run_bytes = 0;
    t_run_max = 0;
    t_last_abort = __atomic_load_n(&run->reason, __ATOMIC_ACQUIRE);
    return t_last_abort;
}


/* --- the device calls of a run */

/* One more graphics object: whether to draw it. Past the budget, or once aborted, nothing
   more is drawn (clips and groups still pass, paired with their ends) and MuPDF stops at
   its next look at the cookie. (Throwing here would not do: the device would be disabled,
   and the interpreter goes on with the next operator.) */
static int run_step(fz_context* ctx) {
    (void)ctx;
    ov_run* r = t_run;
    if (!r) return 1;
    if (r->max_operations && ++r->operations > r->max_operations) run_abort(r, OVISTO_ABORT_WORK);
    return !__atomic_load_n(&r->cookie.abort, __ATOMIC_ACQUIRE);
}

#define OV_SAVED(name) (t_run->saved.name)

static void w_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                        fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    if (run_step(ctx) && OV_SAVED(fill_path)) OV_SAVED(fill_path)(ctx, dev, path, even_odd, ctm, cs, color, alpha, cp);
}
static void w_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* st,
                          fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    if (run_step(ctx) && OV_SAVED(stroke_path)) OV_SAVED(stroke_path)(ctx, dev, path, st, ctm, cs, color, alpha, cp);
}
static void w_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                        fz_rect scissor) {
    (void)run_step(ctx); /* clips and groups stay paired with their ends */
    if (OV_SAVED(clip_path)) OV_SAVED(clip_path)(ctx, dev, path, even_odd, ctm, scissor);
}
static void w_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* st,
                               fz_matrix ctm, fz_rect scissor) {
    (void)run_step(ctx); /* clips and groups stay paired with their ends */
    if (OV_SAVED(clip_stroke_path)) OV_SAVED(clip_stroke_path)(ctx, dev, path, st, ctm, scissor);
}
static void w_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                        const float* color, float alpha, fz_color_params cp) {
    if (run_step(ctx) && OV_SAVED(fill_text)) OV_SAVED(fill_text)(ctx, dev, text, ctm, cs, color, alpha, cp);
}
static void w_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st,
                          fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    if (run_step(ctx) && OV_SAVED(stroke_text)) OV_SAVED(stroke_text)(ctx, dev, text, st, ctm, cs, color, alpha, cp);
}
static void w_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    (void)run_step(ctx); /* clips and groups stay paired with their ends */
    if (OV_SAVED(clip_text)) OV_SAVED(clip_text)(ctx, dev, text, ctm, scissor);
}
static void w_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st,
                               fz_matrix ctm, fz_rect scissor) {
    (void)run_step(ctx); /* clips and groups stay paired with their ends */
    if (OV_SAVED(clip_stroke_text)) OV_SAVED(clip_stroke_text)(ctx, dev, text, st, ctm, scissor);
}
static void w_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    if (run_step(ctx) && OV_SAVED(ignore_text)) OV_SAVED(ignore_text)(ctx, dev, text, ctm);
}
static void w_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shd, fz_matrix ctm, float alpha,
                         fz_color_params cp) {
    if (run_step(ctx) && OV_SAVED(fill_shade)) OV_SAVED(fill_shade)(ctx, dev, shd, ctm, alpha, cp);
}
static void w_fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float alpha,
                         fz_color_params cp) {
    if (run_step(ctx) && OV_SAVED(fill_image)) OV_SAVED(fill_image)(ctx, dev, img, ctm, alpha, cp);
}
static void w_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_colorspace* cs,
                              const float* color, float alpha, fz_color_params cp) {
    if (run_step(ctx) && OV_SAVED(fill_image_mask)) OV_SAVED(fill_image_mask)(ctx, dev, img, ctm, cs, color, alpha, cp);
}
static void w_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_rect scissor) {
    (void)run_step(ctx); /* clips and groups stay paired with their ends */
    if (OV_SAVED(clip_image_mask)) OV_SAVED(clip_image_mask)(ctx, dev, img, ctm, scissor);
}
static void w_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated,
                          int knockout, int blendmode, float alpha) {
    (void)run_step(ctx); /* clips and groups stay paired with their ends */
    if (OV_SAVED(begin_group)) OV_SAVED(begin_group)(ctx, dev, area, cs, isolated, knockout, blendmode, alpha);
}
static int w_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep,
                        fz_matrix ctm, int id) {
    (void)run_step(ctx);
    return OV_SAVED(begin_tile) ? OV_SAVED(begin_tile)(ctx, dev, area, view, xstep, ystep, ctm, id) : 0;
}

/* Calls the device lacks are counted too (a text device draws no paths, but a page of
   nested forms is as long to read as to draw); MuPDF keeps its clip stack either way. */
#define OV_WATCH(name) dev->name = w_##name

void ov_run_watch_device(ov_run* run, fz_device* dev) {
    run->saved = *dev;
    OV_WATCH(fill_path);
    OV_WATCH(stroke_path);
    OV_WATCH(clip_path);
    OV_WATCH(clip_stroke_path);
    OV_WATCH(fill_text);
    OV_WATCH(stroke_text);
    OV_WATCH(clip_text);
    OV_WATCH(clip_stroke_text);
    OV_WATCH(ignore_text);
    OV_WATCH(fill_shade);
    OV_WATCH(fill_image);
    OV_WATCH(fill_image_mask);
    OV_WATCH(clip_image_mask);
    OV_WATCH(begin_group);
    OV_WATCH(begin_tile);
}

void OVISTO_SetLimits(const OVISTO_LIMITS* limits) {
    if (limits) t_limits = *limits;
    else memset(&t_limits, 0, sizeof t_limits);
}

int OVISTO_GetLastAbort(void) { return t_last_abort; }

int OVISTO_GetLastDamage(void) { return t_damage; }

void OVISTO_AbortAll(void) {
    pthread_mutex_lock(&g_runs_lock);
    for (ov_run* r = g_runs; r; r = r->next) run_abort(r, OVISTO_ABORT_CANCELLED);
    pthread_mutex_unlock(&g_runs_lock);
}

const char* OVISTO_PdfiumVersion(void) { return "ovisto-pdfium 1 (MuPDF " FZ_VERSION ")"; }

/* --- documents */

/* The file under a document: read through a window of 64 KB with pread, so the many small
   reads MuPDF makes of nearby objects are served from memory; a seek inside the window moves
   no file offset. (MuPDF's own file stream refills a small buffer with a seek and a read for
   each object.) The file stays open while the document does. */
#define OV_FILE_WINDOW ((size_t)64 << 10)

typedef struct {
    int fd;
    int64_t size;
    int64_t start; /* file offset of the window */
    size_t len;    /* bytes in the window */
    unsigned char window[OV_FILE_WINDOW];
} ov_file;

static int file_next(fz_context* ctx, fz_stream* stm, size_t max) {
    (void)max;
    ov_file* f = (ov_file*)stm->state;
    ssize_t n;
    do n = pread(f->fd, f->window, OV_FILE_WINDOW, (off_t)stm->pos);
    while (n < 0 && errno == EINTR);
    if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", strerror(errno));
    f->start = stm->pos;
    f->len = (size_t)n;
    stm->rp = f->window;
    stm->wp = f->window + n;
    stm->pos += n;
    if (n == 0) return EOF;
    return *stm->rp++;
}

static void file_seek(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
    ov_file* f = (ov_file*)stm->state;
    if (whence == SEEK_END) offset += f->size;
    else if (whence == SEEK_CUR) offset += stm->pos - (stm->wp - stm->rp);
    if (offset < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
    if (offset >= f->start && offset <= f->start + (int64_t)f->len) {
        stm->rp = f->window + (offset - f->start);
        stm->wp = f->window + f->len;
        stm->pos = f->start + (int64_t)f->len;
        return;
    }
    stm->pos = offset;
    stm->rp = stm->wp = f->window;
    f->len = 0;
}

static void file_drop(fz_context* ctx, void* state) {
    ov_file* f = (ov_file*)state;
    close(f->fd);
    fz_free(ctx, f);
}

fz_stream* ov_open_file(fz_context* ctx, const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open %s: %s", path, strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot stat %s", path);
    }
    ov_file* f = NULL;
    fz_try(ctx) f = (ov_file*)fz_malloc(ctx, sizeof *f);
    fz_catch(ctx) {
        close(fd);
        fz_rethrow(ctx);
    }
    f->fd = fd;
    f->size = (int64_t)st.st_size;
    f->start = 0;
    f->len = 0;
    fz_stream* stm = fz_new_stream(ctx, f, file_next, file_drop);
    stm->seek = file_seek;
    return stm;
}

FPDF_DOCUMENT FPDF_LoadDocument(FPDF_STRING file_path, FPDF_BYTESTRING password) {
    fz_context* ctx = ov_ctx();
    if (!ctx) return NULL;
    if (!file_path) {
        t_error = FPDF_ERR_FILE;
        return NULL;
    }
    FILE* probe = fopen(file_path, "rb");
    if (!probe) {
        t_error = FPDF_ERR_FILE;
        return NULL;
    }
    fclose(probe);
    ov_document* d = (ov_document*)calloc(1, sizeof *d);
    if (!d) {
        t_error = FPDF_ERR_UNKNOWN;
        return NULL;
    }
    pdf_document* pdf = NULL;
    unsigned long code = FPDF_ERR_SUCCESS;
    fz_var(pdf);
    fz_var(code);
    fz_try(ctx) {
        code = FPDF_ERR_FORMAT;
        fz_stream* stm = ov_open_file(ctx, file_path);
        fz_try(ctx) pdf = pdf_open_document_with_stream(ctx, stm);
        fz_always(ctx) fz_drop_stream(ctx, stm);
        fz_catch(ctx) fz_rethrow(ctx);
        if (pdf_needs_password(ctx, pdf)) {
            code = FPDF_ERR_PASSWORD;
            if (!password || !pdf_authenticate_password(ctx, pdf, password))
                fz_throw(ctx, FZ_ERROR_GENERIC, "password");
        }
        code = FPDF_ERR_FORMAT;
        d->pages = pdf_count_pages(ctx, pdf);
        if (d->pages < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "page count");
    }
    fz_catch(ctx) {
        pdf_drop_document(ctx, pdf);
        free(d);
        t_error = code;
        return NULL;
    }
    d->pdf = pdf;
    t_error = FPDF_ERR_SUCCESS;
    return (FPDF_DOCUMENT)d;
}

FPDF_DOCUMENT FPDF_CreateNewDocument(void) {
    fz_context* ctx = ov_ctx();
    if (!ctx) return NULL;
    ov_document* d = (ov_document*)calloc(1, sizeof *d);
    if (!d) {
        t_error = FPDF_ERR_UNKNOWN;
        return NULL;
    }
    fz_try(ctx) d->pdf = pdf_create_document(ctx);
    fz_catch(ctx) {
        free(d);
        t_error = FPDF_ERR_UNKNOWN;
        return NULL;
    }
    d->created = 1;
    return (FPDF_DOCUMENT)d;
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
    ov_document* d = (ov_document*)document;
    if (!d) return;
    fz_context* ctx = ov_ctx();
    if (ctx) ov_drop_page_tree(ctx, d);
    ov_forget_text_state(ctx, d);
    ov_free_fonts(ctx, d);
    if (ctx) pdf_drop_document(ctx, d->pdf);
    free(d);
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
    ov_document* d = (ov_document*)document;
    if (!d) return 0;
    fz_context* ctx = ov_ctx();
    if (!ctx) return 0;
    int n = 0;
    fz_try(ctx) n = pdf_count_pages(ctx, d->pdf);
    fz_catch(ctx) {
        t_error = FPDF_ERR_FORMAT;
        n = 0;
    }
    return n;
}

/* --- pages */

/* Without a page map MuPDF finds page n by walking the page tree, which for the flat trees
   most writers make is a walk over n pages: reading every page of a book is quadratic. A
   document read (not made here) with more than a few pages gets the map on its first page;
   a tree MuPDF cannot map, or maps to another count, goes on without it.
   This MuPDF's lookup through the map hands back the page object with one reference more
   than it lets go of (each page loaded would stay in memory after its document): whether it
   does is seen on the first page, looked up twice, and each page loaded through the map then
   gives that reference back. */
static void load_page_tree(fz_context* ctx, ov_document* d) {
    if (d->page_tree_tried || d->created) return;
    d->page_tree_tried = 1;
    fz_try(ctx) {
        const int before = pdf_count_pages(ctx, d->pdf);
        if (before > 16) {
            pdf_load_page_tree(ctx, d->pdf);
            d->page_tree = 1;
            if (pdf_count_pages(ctx, d->pdf) != before) {
                ov_drop_page_tree(ctx, d);
            } else {
                pdf_obj* first = pdf_lookup_page_obj(ctx, d->pdf, 0);
                const int refs = first ? pdf_obj_refs(ctx, first) : 0;
                pdf_obj* again = pdf_lookup_page_obj(ctx, d->pdf, 0);
                const int more = again == first && first ? pdf_obj_refs(ctx, first) - refs : -1;
                if (more == 1) {
                    d->page_tree_extra_ref = 1;
                    pdf_drop_obj(ctx, first); /* the two looks above */
                    pdf_drop_obj(ctx, first);
                } else if (more != 0) {
                    ov_drop_page_tree(ctx, d); /* a lookup it does not explain: walk the tree */
                }
            }
        }
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_ABORT) fz_rethrow(ctx);
    }
}

void ov_drop_page_tree(fz_context* ctx, ov_document* d) {
    if (!d->page_tree) return;
    d->page_tree = 0;
    fz_try(ctx) pdf_drop_page_tree(ctx, d->pdf);
    fz_catch(ctx) {}
}

/* Whether MuPDF's list of the document's open pages holds page `index`, looked up as its
   page loader does. */
static int page_is_open(fz_context* ctx, ov_document* d, int index) {
    int found = 0;
    fz_lock(ctx, FZ_LOCK_ALLOC);
    for (fz_page* p = d->pdf->super.open; p; p = p->next)
        if (p->chapter == 0 && p->number == index) {
            found = 1;
            break;
        }
    fz_unlock(ctx, FZ_LOCK_ALLOC);
    return found;
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
    ov_document* d = (ov_document*)document;
    fz_context* ctx = ov_ctx();
    if (!d || !ctx) return NULL;
    ov_page* p = (ov_page*)calloc(1, sizeof *p);
    if (!p) {
        t_error = FPDF_ERR_UNKNOWN;
        return NULL;
    }
    pdf_page* page = NULL;
    fz_var(page);
    fz_try(ctx) {
        load_page_tree(ctx, d);
        if (page_index < 0 || page_index >= pdf_count_pages(ctx, d->pdf))
            fz_throw(ctx, FZ_ERROR_GENERIC, "page out of range");
        /* A page MuPDF has open already (a kept text page's) is handed back as it is, without
           a lookup: it brings no extra reference to give back. */
        const int was_open = page_is_open(ctx, d, page_index);
        page = pdf_load_page(ctx, d->pdf, page_index);
        if (d->page_tree && d->page_tree_extra_ref && !was_open) pdf_drop_obj(ctx, page->obj);
        p->bounds = pdf_bound_page(ctx, page);
        fz_rect media;
        pdf_page_transform(ctx, page, &media, &p->user_to_page);
        p->pageobj = pdf_keep_obj(ctx, page->obj);
    }
    fz_catch(ctx) {
        fz_drop_page(ctx, (fz_page*)page);
        free(p);
        t_error = FPDF_ERR_PAGE;
        return NULL;
    }
    p->doc = d;
    p->page = page;
    p->index = page_index;
    return (FPDF_PAGE)p;
}

void FPDF_ClosePage(FPDF_PAGE handle) {
    ov_page* p = (ov_page*)handle;
    if (!p) return;
    fz_context* ctx = ov_ctx();
    if (ctx) {
        fz_drop_page(ctx, (fz_page*)p->page);
        pdf_drop_obj(ctx, p->pageobj);
    }
    ov_free_objects(p);
    free(p);
}

float FPDF_GetPageWidthF(FPDF_PAGE handle) {
    ov_page* p = (ov_page*)handle;
    return p ? p->bounds.x1 - p->bounds.x0 : 0.0f;
}

float FPDF_GetPageHeightF(FPDF_PAGE handle) {
    ov_page* p = (ov_page*)handle;
    return p ? p->bounds.y1 - p->bounds.y0 : 0.0f;
}

/* From the page's own space (top-left origin, rotation applied) to a device box of
   size_x by size_y pixels at (start_x, start_y), turned by rotate quarter turns. */
fz_matrix ov_page_to_device(const ov_page* p, int start_x, int start_y, int size_x, int size_y, int rotate) {
    float w = p->bounds.x1 - p->bounds.x0, h = p->bounds.y1 - p->bounds.y0;
    if (w <= 0) w = 1;
    if (h <= 0) h = 1;
    float sx = (float)size_x, sy = (float)size_y;
    fz_matrix m;
    switch (rotate & 3) {
    case 1: m = fz_make_matrix(0, sy / w, -sx / h, 0, sx, 0); break;
    case 2: m = fz_make_matrix(-sx / w, 0, 0, -sy / h, sx, sy); break;
    case 3: m = fz_make_matrix(0, -sy / w, sx / h, 0, 0, sy); break;
    default: m = fz_make_matrix(sx / w, 0, 0, sy / h, 0, 0); break;
    }
    m = fz_concat(fz_translate(-p->bounds.x0, -p->bounds.y0), m);
    return fz_concat(m, fz_translate((float)start_x, (float)start_y));
}

FPDF_BOOL FPDF_PageToDevice(FPDF_PAGE handle, int start_x, int start_y, int size_x, int size_y, int rotate,
                            double page_x, double page_y, int* device_x, int* device_y) {
    ov_page* p = (ov_page*)handle;
    if (!p || !device_x || !device_y) return 0;
    fz_matrix m = fz_concat(p->user_to_page, ov_page_to_device(p, start_x, start_y, size_x, size_y, rotate));
    fz_point pt = fz_transform_point(fz_make_point((float)page_x, (float)page_y), m);
    *device_x = (int)(pt.x < 0 ? pt.x - 0.5f : pt.x + 0.5f);
    *device_y = (int)(pt.y < 0 ? pt.y - 0.5f : pt.y + 0.5f);
    return 1;
}

FPDF_BOOL FPDF_DeviceToPage(FPDF_PAGE handle, int start_x, int start_y, int size_x, int size_y, int rotate,
                            int device_x, int device_y, double* page_x, double* page_y) {
    ov_page* p = (ov_page*)handle;
    if (!p || !page_x || !page_y) return 0;
    fz_matrix m = fz_concat(p->user_to_page, ov_page_to_device(p, start_x, start_y, size_x, size_y, rotate));
    fz_point pt = fz_transform_point(fz_make_point((float)device_x, (float)device_y), fz_invert_matrix(m));
    *page_x = pt.x;
    *page_y = pt.y;
    return 1;
}

/* --- bitmaps */

static int bytes_per_pixel(int format) {
    switch (format) {
    case FPDFBitmap_Gray: return 1;
    case FPDFBitmap_BGR: return 3;
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA: return 4;
    default: return 0;
    }
}

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
    int bpp = bytes_per_pixel(format);
    if (width <= 0 || height <= 0 || bpp == 0) return NULL;
    size_t min_stride = (size_t)width * (size_t)bpp;
    if (!first_scan) stride = (int)((min_stride + 3) & ~(size_t)3);
    if (stride <= 0 || (size_t)stride < min_stride) return NULL;
    if ((size_t)stride * (size_t)height > OV_BITMAP_CAP) return NULL;
    ov_bitmap* b = (ov_bitmap*)calloc(1, sizeof *b);
    if (!b) return NULL;
    b->w = width;
    b->h = height;
    b->format = format;
    b->stride = stride;
    if (first_scan) {
        b->buf = (unsigned char*)first_scan;
    } else {
        b->buf = (unsigned char*)malloc((size_t)stride * (size_t)height);
        if (!b->buf) {
            free(b);
            return NULL;
        }
        b->owned = 1;
    }
    return (FPDF_BITMAP)b;
}

FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha) {
    return FPDFBitmap_CreateEx(width, height, alpha ? FPDFBitmap_BGRA : FPDFBitmap_BGRx, NULL, 0);
}

FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color) {
    ov_bitmap* b = (ov_bitmap*)bitmap;
    if (!b) return 0;
    int x0 = left < 0 ? 0 : left, y0 = top < 0 ? 0 : top;
    long x1l = (long)left + width, y1l = (long)top + height;
    int x1 = x1l > b->w ? b->w : (int)x1l, y1 = y1l > b->h ? b->h : (int)y1l;
    unsigned char bgra[4] = {(unsigned char)(color & 0xff), (unsigned char)((color >> 8) & 0xff),
                             (unsigned char)((color >> 16) & 0xff), (unsigned char)((color >> 24) & 0xff)};
    if (b->format == FPDFBitmap_BGRx) bgra[3] = 0xff;
    int bpp = bytes_per_pixel(b->format);
    if (x1 <= x0 || y1 <= y0) return 1;
    /* One row is filled, the others copied from it. */
    unsigned char* first = b->buf + (size_t)y0 * (size_t)b->stride + (size_t)x0 * (size_t)bpp;
    const size_t row_bytes = (size_t)(x1 - x0) * (size_t)bpp;
    if (bpp == 1) {
        memset(first, (bgra[0] * 11 + bgra[1] * 59 + bgra[2] * 30) / 100, row_bytes);
    } else if (bgra[0] == bgra[1] && bgra[1] == bgra[2] && (bpp == 3 || bgra[2] == bgra[3])) {
        memset(first, bgra[0], row_bytes);
    } else {
        for (int x = x0; x < x1; ++x) memcpy(first + (size_t)(x - x0) * (size_t)bpp, bgra, (size_t)bpp);
    }
    for (int y = y0 + 1; y < y1; ++y)
        memcpy(b->buf + (size_t)y * (size_t)b->stride + (size_t)x0 * (size_t)bpp, first, row_bytes);
    return 1;
}

void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) { return bitmap ? ((ov_bitmap*)bitmap)->buf : NULL; }
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return bitmap ? ((ov_bitmap*)bitmap)->w : 0; }
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return bitmap ? ((ov_bitmap*)bitmap)->h : 0; }
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return bitmap ? ((ov_bitmap*)bitmap)->stride : 0; }

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
    ov_bitmap* b = (ov_bitmap*)bitmap;
    if (!b) return;
    if (b->owned) free(b->buf);
    free(b);
}

/* --- rendering */

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE handle, int start_x, int start_y, int size_x,
                           int size_y, int rotate, int flags) {
    ov_bitmap* b = (ov_bitmap*)bitmap;
    ov_page* p = (ov_page*)handle;
    fz_context* ctx = ov_ctx();
    t_error = FPDF_ERR_SUCCESS;
    if (!b || !p || !ctx || !p->page) {
        t_error = FPDF_ERR_PAGE;
        return;
    }
    if (b->format != FPDFBitmap_BGRx && b->format != FPDFBitmap_BGRA) {
        t_error = FPDF_ERR_UNKNOWN;
        return;
    }
    fz_pixmap* pix = NULL;
    fz_device* dev = NULL;
    ov_run run;
    ov_run_begin(&run);
    fz_var(pix);
    fz_var(dev);
    t_damage = 0;
    ov_stream_watch_begin(ctx);
    fz_try(ctx) {
        pix = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), b->w, b->h, NULL, 1, b->stride, b->buf);
        fz_matrix ctm = ov_page_to_device(p, start_x, start_y, size_x, size_y, rotate);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        ov_run_watch_device(&run, dev);
        /* Content that breaks off at damage keeps what was drawn before it (the device closes
           the groups and clips left open); the annotations are drawn over it all the same. */
        fz_try(ctx) fz_run_page_contents(ctx, (fz_page*)p->page, dev, ctm, &run.cookie);
        fz_catch(ctx) {
            if (fz_caught(ctx) == FZ_ERROR_ABORT || fz_caught(ctx) == FZ_ERROR_MEMORY || run.cookie.abort)
                fz_rethrow(ctx);
            t_damage = 1;
        }
        if (flags & FPDF_ANNOT) {
            fz_run_page_annots(ctx, (fz_page*)p->page, dev, ctm, &run.cookie);
            fz_run_page_widgets(ctx, (fz_page*)p->page, dev, ctm, &run.cookie);
        }
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) { t_error = FPDF_ERR_PAGE; }
    if (ov_stream_watch_end(ctx)) t_damage = 1;
    /* An aborted page is half drawn: a failure, not a picture. */
    if (ov_run_end(&run) != OVISTO_ABORT_NONE) t_error = FPDF_ERR_PAGE;
}
