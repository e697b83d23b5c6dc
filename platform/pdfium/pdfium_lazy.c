/* libpdfium.so over MuPDF: the image decoders MuPDF calls (libjpeg, OpenJPEG, JBIG2dec,
   libpng) and MuJS, bound the first time MuPDF calls one of theirs. Debian ships them only as
   shared libraries, and a process that reads text or draws a page without such a picture
   needs none: each loaded at start is a file more to map and relocate. Every function
   MuPDF (and the FreeType inside this library) calls of theirs is defined here as a jump
   through its slot; the slot first points at a stub that loads the library, fills in every
   slot of it and goes on into the real function with the caller's registers as they were.
   A library that cannot be loaded makes the call fail as a damaged picture does, with
   MuPDF's error on the calling thread's context.
   x86-64 only; elsewhere the libraries are linked as usual. */
#include "platform/lazy/lazy_stubs.h"
#include "platform/pdfium/pdfium_internal.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>

#define OV_LAZY_FUNCTIONS(X) \
    X(JPEG, jpeg_CreateDecompress) \
    X(JPEG, jpeg_abort) \
    X(JPEG, jpeg_destroy_decompress) \
    X(JPEG, jpeg_read_header) \
    X(JPEG, jpeg_read_scanlines) \
    X(JPEG, jpeg_resync_to_restart) \
    X(JPEG, jpeg_save_markers) \
    X(JPEG, jpeg_start_decompress) \
    X(JPEG, jpeg_std_error) \
    X(OPENJP2, opj_create_decompress) \
    X(OPENJP2, opj_decode) \
    X(OPENJP2, opj_destroy_codec) \
    X(OPENJP2, opj_image_destroy) \
    X(OPENJP2, opj_read_header) \
    X(OPENJP2, opj_set_default_decoder_parameters) \
    X(OPENJP2, opj_set_error_handler) \
    X(OPENJP2, opj_set_info_handler) \
    X(OPENJP2, opj_set_warning_handler) \
    X(OPENJP2, opj_setup_decoder) \
    X(OPENJP2, opj_stream_default_create) \
    X(OPENJP2, opj_stream_destroy) \
    X(OPENJP2, opj_stream_set_read_function) \
    X(OPENJP2, opj_stream_set_seek_function) \
    X(OPENJP2, opj_stream_set_skip_function) \
    X(OPENJP2, opj_stream_set_user_data) \
    X(OPENJP2, opj_stream_set_user_data_length) \
    X(JBIG2, jbig2_complete_page) \
    X(JBIG2, jbig2_ctx_free) \
    X(JBIG2, jbig2_ctx_new_imp) \
    X(JBIG2, jbig2_data_in) \
    X(JBIG2, jbig2_global_ctx_free) \
    X(JBIG2, jbig2_make_global_ctx) \
    X(JBIG2, jbig2_page_out) \
    X(JBIG2, jbig2_release_page) \
    X(PNG, png_create_info_struct) \
    X(PNG, png_create_read_struct) \
    X(PNG, png_destroy_read_struct) \
    X(PNG, png_error) \
    X(PNG, png_get_IHDR) \
    X(PNG, png_get_error_ptr) \
    X(PNG, png_get_io_ptr) \
    X(PNG, png_get_valid) \
    X(PNG, png_read_end) \
    X(PNG, png_read_image) \
    X(PNG, png_read_info) \
    X(PNG, png_read_update_info) \
    X(PNG, png_set_expand_gray_1_2_4_to_8) \
    X(PNG, png_set_filler) \
    X(PNG, png_set_gray_to_rgb) \
    X(PNG, png_set_interlace_handling) \
    X(PNG, png_set_longjmp_fn) \
    X(PNG, png_set_packing) \
    X(PNG, png_set_palette_to_rgb) \
    X(PNG, png_set_read_fn) \
    X(PNG, png_set_read_user_transform_fn) \
    X(PNG, png_set_strip_16) \
    X(PNG, png_set_tRNS_to_alpha) \
    X(MUJS, js_construct) \
    X(MUJS, js_copy) \
    X(MUJS, js_defaccessor) \
    X(MUJS, js_defglobal) \
    X(MUJS, js_defproperty) \
    X(MUJS, js_dostring) \
    X(MUJS, js_endtry) \
    X(MUJS, js_freestate) \
    X(MUJS, js_getcontext) \
    X(MUJS, js_getglobal) \
    X(MUJS, js_getindex) \
    X(MUJS, js_getlength) \
    X(MUJS, js_getproperty) \
    X(MUJS, js_getregistry) \
    X(MUJS, js_gettop) \
    X(MUJS, js_hasproperty) \
    X(MUJS, js_isarray) \
    X(MUJS, js_iscoercible) \
    X(MUJS, js_isdefined) \
    X(MUJS, js_isobject) \
    X(MUJS, js_newcfunction) \
    X(MUJS, js_newerror) \
    X(MUJS, js_newobject) \
    X(MUJS, js_newstate) \
    X(MUJS, js_newuserdata) \
    X(MUJS, js_pcall) \
    X(MUJS, js_ploadstring) \
    X(MUJS, js_pop) \
    X(MUJS, js_pushboolean) \
    X(MUJS, js_pushglobal) \
    X(MUJS, js_pushnull) \
    X(MUJS, js_pushnumber) \
    X(MUJS, js_pushstring) \
    X(MUJS, js_pushundefined) \
    X(MUJS, js_replace) \
    X(MUJS, js_savetry) \
    X(MUJS, js_setcontext) \
    X(MUJS, js_setproperty) \
    X(MUJS, js_setregistry) \
    X(MUJS, js_throw) \
    X(MUJS, js_toboolean) \
    X(MUJS, js_tointeger) \
    X(MUJS, js_tonumber) \
    X(MUJS, js_tostring) \
    X(MUJS, js_touserdata) \
    X(MUJS, js_tryboolean) \
    X(MUJS, js_tryinteger) \
    X(MUJS, js_trynumber) \
    X(MUJS, js_tryrepr) \
    X(MUJS, js_trystring)

enum { OV_LIB_JPEG, OV_LIB_OPENJP2, OV_LIB_JBIG2, OV_LIB_PNG, OV_LIB_MUJS, OV_LIB_COUNT };

/* The build passes the sonames of the libraries it found; these are Debian 12's. */
#ifndef OVISTO_SONAME_JPEG
#define OVISTO_SONAME_JPEG "libjpeg.so.62"
#endif
#ifndef OVISTO_SONAME_OPENJP2
#define OVISTO_SONAME_OPENJP2 "libopenjp2.so.7"
#endif
#ifndef OVISTO_SONAME_JBIG2
#define OVISTO_SONAME_JBIG2 "libjbig2dec.so.0"
#endif
#ifndef OVISTO_SONAME_PNG
#define OVISTO_SONAME_PNG "libpng16.so.16"
#endif
#ifndef OVISTO_SONAME_MUJS
#define OVISTO_SONAME_MUJS "libmujs.so.2"
#endif

/* Their sonames, as the build found the libraries. */
static const char* const g_lib_file[OV_LIB_COUNT] = {OVISTO_SONAME_JPEG, OVISTO_SONAME_OPENJP2, OVISTO_SONAME_JBIG2,
                                                     OVISTO_SONAME_PNG, OVISTO_SONAME_MUJS};

/* A slot a function, first pointing at its stub. */
#define OV_DECLARE(lib, name)                              \
    extern void ov_first_##name(void) __attribute__((visibility("hidden"))); \
    __attribute__((visibility("hidden"), used)) void* ov_slot_##name = (void*)ov_first_##name;
OV_LAZY_FUNCTIONS(OV_DECLARE)
#undef OV_DECLARE

typedef struct {
    void** slot;
    unsigned char lib;
    const char* name;
} ov_lazy_entry;

static const ov_lazy_entry g_entries[] = {
#define OV_ENTRY(lib, name) {&ov_slot_##name, OV_LIB_##lib, #name},
    OV_LAZY_FUNCTIONS(OV_ENTRY)
#undef OV_ENTRY
};

static pthread_mutex_t g_lazy_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_lib_state[OV_LIB_COUNT]; /* 0 not tried, 1 bound, -1 cannot be loaded; under the lock */

/* What a call into a library that cannot be loaded does in its place: MuPDF's error, which
   it meets as it meets a picture it cannot decode. It never returns, so it stands in for
   a function of any signature. */
static void ov_lazy_missing(void) {
    fz_context* ctx = ov_ctx();
    if (ctx) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load a library this picture needs");
    abort();
}

/* Called by a stub with its slot: binds the slot's library whole, and gives the address the
   call goes on to. */
__attribute__((visibility("hidden"), used)) void* ov_lazy_bind(void** slot) {
    size_t at = 0;
    while (at < sizeof g_entries / sizeof g_entries[0] && g_entries[at].slot != slot) ++at;
    if (at == sizeof g_entries / sizeof g_entries[0]) return (void*)ov_lazy_missing;
    const int lib = g_entries[at].lib;
    pthread_mutex_lock(&g_lazy_lock);
    if (g_lib_state[lib] == 0) {
        void* handle = dlopen(g_lib_file[lib], RTLD_NOW | RTLD_LOCAL);
        int ok = handle != NULL;
        for (size_t i = 0; ok && i < sizeof g_entries / sizeof g_entries[0]; ++i)
            if (g_entries[i].lib == lib && !dlsym(handle, g_entries[i].name)) ok = 0;
        for (size_t i = 0; ok && i < sizeof g_entries / sizeof g_entries[0]; ++i)
            if (g_entries[i].lib == lib) __atomic_store_n(g_entries[i].slot, dlsym(handle, g_entries[i].name), __ATOMIC_RELEASE);
        if (!ok) {
            if (handle) dlclose(handle);
            for (size_t i = 0; i < sizeof g_entries / sizeof g_entries[0]; ++i)
                if (g_entries[i].lib == lib) __atomic_store_n(g_entries[i].slot, (void*)ov_lazy_missing, __ATOMIC_RELEASE);
        }
        g_lib_state[lib] = ok ? 1 : -1;
    }
    pthread_mutex_unlock(&g_lazy_lock);
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

OV_LAZY_STUBS
