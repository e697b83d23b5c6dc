/* libpdfium.so over MuPDF: FreeType's answers about the standard fonts' faces, kept.

   MuPDF carries the 14 standard fonts as CFF faces in its own read-only data, and every font
   dictionary naming one loads a face of its own over the same bytes: it finds each of its 256
   codes' glyph by name, which FreeType does by comparing the name with every glyph's in turn,
   and measures each glyph, which FreeType does for a bare CFF face by running the glyph's
   outline program. A page with a few annotations each naming Helvetica did that thousands of
   times. Both answers depend on nothing but the face's bytes (an advance measured unscaled and
   untransformed),
   so for these faces they are worked out once a process: the link sends MuPDF's calls (and
   ours) here, and anything else goes on to FreeType as it was. */
#include "platform/pdfium/pdfium_internal.h"

#ifdef OVISTO_PDFIUM_FT_WRAP

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

FT_Error __real_FT_Get_Advance(FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance);
FT_UInt __real_FT_Get_Name_Index(FT_Face face, const FT_String* glyph_name);
FT_Error __wrap_FT_Get_Advance(FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance);
FT_UInt __wrap_FT_Get_Name_Index(FT_Face face, const FT_String* glyph_name);

#define OV_STANDARD_FACES 14
/* The load flags whose unscaled advances are kept: MuPDF's two, and one slot spare. */
#define OV_ADVANCE_KINDS 3
#define OV_NAME_MAX 64
/* Names looked up by FreeType itself before a face's names are put in a table. */
#define OV_NAMES_AFTER 64

typedef struct {
    const unsigned char* data;
    long size;
    int n_glyphs;
    /* name to glyph: open addressing over the first glyph of each name; -1 when unusable */
    int names_state; /* 0 not built, 1 built, -1 not to be used */
    int lookups;     /* by FreeType so far: a face asked for a few names is not worth the table */
    char* names;     /* every name, each ended by a zero */
    int* slots;      /* offset of a name in `names`, -1 free */
    int* slot_gid;
    size_t n_slots;
    /* advances by load flags */
    FT_Int32 flags[OV_ADVANCE_KINDS];
    int n_kinds;
    FT_Fixed* advance[OV_ADVANCE_KINDS];
    unsigned char* known[OV_ADVANCE_KINDS];
} ov_standard_face;

static const char* const g_standard_names[OV_STANDARD_FACES] = {
    "Courier",      "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",   "Helvetica",
    "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman", "Times-Bold",
    "Times-Italic", "Times-BoldItalic", "Symbol",          "ZapfDingbats"};
static ov_standard_face g_faces[OV_STANDARD_FACES];
static int g_n_faces;
static pthread_once_t g_faces_once = PTHREAD_ONCE_INIT;
static int g_faces_found;
/* Where their bytes lie, so a face of other bytes is told apart at once. */
static const unsigned char *g_lowest, *g_highest;
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

static void find_faces(void) {
    fz_context* ctx = ov_ctx();
    if (!ctx) return;
    for (int i = 0; i < OV_STANDARD_FACES; ++i) {
        int len = 0;
        const unsigned char* data = fz_lookup_base14_font(ctx, g_standard_names[i], &len);
        if (!data || len <= 0) continue;
        int seen = 0;
        for (int k = 0; k < g_n_faces && !seen; ++k) seen = g_faces[k].data == data;
        if (seen) continue;
        g_faces[g_n_faces].data = data;
        g_faces[g_n_faces].size = len;
        ++g_n_faces;
        if (!g_lowest || data < g_lowest) g_lowest = data;
        if (!g_highest || data + len > g_highest) g_highest = data + len;
    }
    __atomic_store_n(&g_faces_found, 1, __ATOMIC_RELEASE);
}

/* The kept answers of `face`, when it is one of the standard faces; NULL for any other. */
static ov_standard_face* standard_face(FT_Face face) {
    if (!face || !face->stream || face->face_index != 0 || !face->stream->base) return NULL;
    if (!__atomic_load_n(&g_faces_found, __ATOMIC_ACQUIRE)) pthread_once(&g_faces_once, find_faces);
    const unsigned char* base = face->stream->base;
    if (base < g_lowest || base >= g_highest) return NULL;
    for (int i = 0; i < g_n_faces; ++i)
        if (g_faces[i].data == face->stream->base && (unsigned long)g_faces[i].size == face->stream->size) {
            if (face->num_glyphs <= 0 || face->num_glyphs > 65535) return NULL;
            /* The first face over these bytes says how many glyphs they hold. */
            int expected = 0;
            __atomic_compare_exchange_n(&g_faces[i].n_glyphs, &expected, (int)face->num_glyphs, 0, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE);
            return __atomic_load_n(&g_faces[i].n_glyphs, __ATOMIC_ACQUIRE) == face->num_glyphs ? &g_faces[i] : NULL;
        }
    return NULL;
}

static size_t name_hash(const char* s) {
    size_t h = 5381;
    for (; *s; ++s) h = h * 33 + (unsigned char)*s;
    return h;
}

/* Every glyph's name, as FreeType's name lookup compares them (the first glyph of a name
   wins). A name that cannot be read or is too long to keep leaves the lookups to FreeType. */
static void build_names(ov_standard_face* f, FT_Face face) {
    f->names_state = -1;
    if (!FT_HAS_GLYPH_NAMES(face)) return;
    size_t cap = (size_t)f->n_glyphs * 16 + 64, len = 0;
    char* names = (char*)malloc(cap);
    size_t n_slots = 16;
    while (n_slots < (size_t)f->n_glyphs * 2) n_slots *= 2;
    int* slots = (int*)malloc(sizeof(int) * n_slots);
    int* slot_gid = (int*)malloc(sizeof(int) * n_slots);
    int ok = names && slots && slot_gid;
    if (ok) memset(slots, -1, sizeof(int) * n_slots);
    for (int gid = 0; ok && gid < f->n_glyphs; ++gid) {
        char buf[OV_NAME_MAX];
        if (FT_Get_Glyph_Name(face, (FT_UInt)gid, buf, sizeof buf) != 0) {
            ok = 0;
            break;
        }
        const size_t n = strlen(buf);
        if (n + 1 >= sizeof buf) {
            ok = 0; /* maybe cut short */
            break;
        }
        size_t at = name_hash(buf) & (n_slots - 1);
        int dup = 0;
        while (slots[at] >= 0 && !(dup = !strcmp(names + slots[at], buf))) at = (at + 1) & (n_slots - 1);
        if (dup) continue;
        if (len + n + 1 > cap) {
            cap = (len + n + 1) * 2;
            char* grown = (char*)realloc(names, cap);
            if (!grown) {
                ok = 0;
                break;
            }
            names = grown;
        }
        memcpy(names + len, buf, n + 1);
        slots[at] = (int)len;
        slot_gid[at] = gid;
        len += n + 1;
    }
    if (!ok) {
        free(names);
        free(slots);
        free(slot_gid);
        return;
    }
    f->names = names;
    f->slots = slots;
    f->slot_gid = slot_gid;
    f->n_slots = n_slots;
    f->names_state = 1;
}

FT_UInt __wrap_FT_Get_Name_Index(FT_Face face, const FT_String* glyph_name) {
    ov_standard_face* f = glyph_name ? standard_face(face) : NULL;
    if (!f || strlen(glyph_name) + 1 >= OV_NAME_MAX) return __real_FT_Get_Name_Index(face, glyph_name);
    pthread_mutex_lock(&g_lock);
    if (f->names_state == 0 && ++f->lookups > OV_NAMES_AFTER) build_names(f, face);
    int gid = -1;
    if (f->names_state == 1) {
        gid = 0; /* a name no glyph has */
        size_t at = name_hash(glyph_name) & (f->n_slots - 1);
        while (f->slots[at] >= 0) {
            if (!strcmp(f->names + f->slots[at], glyph_name)) {
                gid = f->slot_gid[at];
                break;
            }
            at = (at + 1) & (f->n_slots - 1);
        }
    }
    pthread_mutex_unlock(&g_lock);
    return gid >= 0 ? (FT_UInt)gid : __real_FT_Get_Name_Index(face, glyph_name);
}

FT_Error __wrap_FT_Get_Advance(FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance) {
    const FT_Int32 unscaled = FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM;
    ov_standard_face* f = (load_flags & unscaled) == unscaled && padvance ? standard_face(face) : NULL;
    if (!f || gindex >= (FT_UInt)f->n_glyphs) return __real_FT_Get_Advance(face, gindex, load_flags, padvance);
    pthread_mutex_lock(&g_lock);
    int kind = -1;
    for (int i = 0; i < f->n_kinds && kind < 0; ++i)
        if (f->flags[i] == load_flags) kind = i;
    if (kind < 0 && f->n_kinds < OV_ADVANCE_KINDS) {
        FT_Fixed* adv = (FT_Fixed*)calloc((size_t)f->n_glyphs, sizeof(FT_Fixed));
        unsigned char* known = (unsigned char*)calloc((size_t)f->n_glyphs, 1);
        if (adv && known) {
            kind = f->n_kinds++;
            f->flags[kind] = load_flags;
            f->advance[kind] = adv;
            f->known[kind] = known;
        } else {
            free(adv);
            free(known);
        }
    }
    FT_Error err = 0;
    if (kind < 0) {
        err = __real_FT_Get_Advance(face, gindex, load_flags, padvance);
    } else if (f->known[kind][gindex]) {
        *padvance = f->advance[kind][gindex];
    } else {
        err = __real_FT_Get_Advance(face, gindex, load_flags, padvance);
        if (!err) {
            f->advance[kind][gindex] = *padvance;
            f->known[kind][gindex] = 1;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return err;
}

int OVISTO_CheckStandardFaces(int* checked) {
    if (checked) *checked = 0;
    pthread_once(&g_faces_once, find_faces);
    if (g_n_faces == 0) return -1;
    FT_Library lib = NULL;
    if (FT_Init_FreeType(&lib)) return -1;
    int differ = 0, n = 0;
    static const FT_Int32 kinds[] = {FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM,
                                     FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM};
    for (int i = 0; i < g_n_faces && differ >= 0; ++i) {
        /* One face whose answers are kept, then another over the same bytes to compare them on. */
        FT_Face kept = NULL, fresh = NULL;
        if (FT_New_Memory_Face(lib, g_faces[i].data, g_faces[i].size, 0, &kept) ||
            FT_New_Memory_Face(lib, g_faces[i].data, g_faces[i].size, 0, &fresh)) {
            differ = -1;
        } else {
            for (FT_UInt gid = 0; gid < (FT_UInt)kept->num_glyphs; ++gid) {
                for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
                    FT_Fixed a = 0, b = 0, c = 0;
                    const FT_Error ea = __wrap_FT_Get_Advance(kept, gid, kinds[k], &a);
                    const FT_Error eb = __wrap_FT_Get_Advance(fresh, gid, kinds[k], &b);
                    const FT_Error ec = __real_FT_Get_Advance(fresh, gid, kinds[k], &c);
                    differ += ea != ec || eb != ec || a != c || b != c;
                    ++n;
                }
                char name[OV_NAME_MAX];
                if (FT_HAS_GLYPH_NAMES(fresh) && !FT_Get_Glyph_Name(fresh, gid, name, sizeof name)) {
                    differ += __wrap_FT_Get_Name_Index(kept, name) != __real_FT_Get_Name_Index(fresh, name);
                    ++n;
                }
            }
            /* Names no glyph has, and glyph numbers past the last. */
            for (const char* const* s = (const char* const[]){"", "no-such-glyph", "A.sc.alt", NULL}; *s; ++s) {
                differ += __wrap_FT_Get_Name_Index(kept, *s) != __real_FT_Get_Name_Index(fresh, *s);
                ++n;
            }
            FT_Fixed a = 0, c = 0;
            differ += __wrap_FT_Get_Advance(kept, (FT_UInt)kept->num_glyphs, kinds[0], &a) !=
                      __real_FT_Get_Advance(fresh, (FT_UInt)fresh->num_glyphs, kinds[0], &c);
            ++n;
        }
        if (kept) FT_Done_Face(kept);
        if (fresh) FT_Done_Face(fresh);
    }
    FT_Done_FreeType(lib);
    if (checked) *checked = n;
    return differ;
}

#else

int OVISTO_CheckStandardFaces(int* checked) {
    if (checked) *checked = 0;
    return 0;
}

#endif
