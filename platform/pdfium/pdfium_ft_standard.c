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
#include FT_FONT_FORMATS_H

#include <limits.h>
#include <pthread.h>
#include <stdint.h>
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
#define OV_NAMES_AFTER 8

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
    /* unscaled advances read from the charstrings' widths: 0 not read, 1 read, -1 unusable */
    int widths_state;
    FT_Fixed* width;
    unsigned char* width_ok;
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

/* --- a bare CFF face's advances, read from its charstrings

   A Type 2 charstring may begin with the glyph's width: one operand more than its first
   stack-clearing operator takes, added to the private dictionary's nominal width; without it
   the glyph has the default width. FreeType runs the whole outline program to learn that, for
   every glyph it measures; here only the operands before that first operator are read
   (following subroutine calls), and anything else leaves the glyph to FreeType. */

typedef struct {
    const unsigned char* data;
    size_t size;
} ov_span;

/* An INDEX at `at`: its item count, offset size and where its offsets and data begin; 0 when
   it does not fit. */
typedef struct {
    size_t count, off_size, offsets, data_base, end;
} ov_index;

static int read_index(ov_span f, size_t at, ov_index* out) {
    if (at + 2 > f.size) return 0;
    out->count = ((size_t)f.data[at] << 8) | f.data[at + 1];
    if (out->count == 0) {
        out->off_size = 0;
        out->offsets = out->data_base = out->end = at + 2;
        return 1;
    }
    if (at + 3 > f.size) return 0;
    out->off_size = f.data[at + 2];
    if (out->off_size < 1 || out->off_size > 4) return 0;
    out->offsets = at + 3;
    const size_t table = (out->count + 1) * out->off_size;
    if (out->offsets + table > f.size) return 0;
    out->data_base = out->offsets + table - 1; /* offsets count from 1 */
    size_t last = 0;
    for (size_t i = 0; i < out->off_size; ++i) last = (last << 8) | f.data[out->offsets + out->count * out->off_size + i];
    if (last < 1 || out->data_base + last > f.size) return 0;
    out->end = out->data_base + last;
    return 1;
}

/* Item `i` of an INDEX: its bytes, or 0. */
static int index_item(ov_span f, const ov_index* x, size_t i, ov_span* item) {
    if (i >= x->count) return 0;
    size_t a = 0, b = 0;
    for (size_t k = 0; k < x->off_size; ++k) {
        a = (a << 8) | f.data[x->offsets + i * x->off_size + k];
        b = (b << 8) | f.data[x->offsets + (i + 1) * x->off_size + k];
    }
    if (a < 1 || b < a || x->data_base + b > x->end) return 0;
    item->data = f.data + x->data_base + a;
    item->size = b - a;
    return 1;
}

/* A DICT's operands before `op` (two-byte operators as 1200 + the second byte), as 16.16
   where they fit; 0 when the dictionary cannot be read. `found` says whether `op` is there. */
static int dict_values(ov_span d, int op, FT_Fixed* values, int max, int* n_values, int* found) {
    *found = 0;
    int n = 0;
    size_t i = 0;
    while (i < d.size) {
        const unsigned b = d.data[i];
        if (b <= 21) {
            int this_op = (int)b;
            ++i;
            if (b == 12) {
                if (i >= d.size) return 0;
                this_op = 1200 + d.data[i++];
            }
            if (this_op == op) {
                *found = 1;
                *n_values = n;
                return 1;
            }
            n = 0;
            continue;
        }
        long v = 0;
        int real = 0;
        if (b == 28) {
            if (i + 3 > d.size) return 0;
            v = (int16_t)((d.data[i + 1] << 8) | d.data[i + 2]);
            i += 3;
        } else if (b == 29) {
            if (i + 5 > d.size) return 0;
            v = (int32_t)(((uint32_t)d.data[i + 1] << 24) | ((uint32_t)d.data[i + 2] << 16) |
                          ((uint32_t)d.data[i + 3] << 8) | d.data[i + 4]);
            i += 5;
        } else if (b == 30) {
            real = 1; /* a real number: read past; its value is not needed unless asked */
            ++i;
            int done = 0;
            while (i < d.size && !done) {
                const unsigned char byte = d.data[i++];
                done = (byte & 0x0F) == 0x0F || (byte >> 4) == 0x0F;
            }
            if (!done) return 0;
        } else if (b >= 32 && b <= 246) {
            v = (long)b - 139;
            ++i;
        } else if (b >= 247 && b <= 250) {
            if (i + 2 > d.size) return 0;
            v = ((long)b - 247) * 256 + d.data[i + 1] + 108;
            i += 2;
        } else if (b >= 251 && b <= 254) {
            if (i + 2 > d.size) return 0;
            v = -((long)b - 251) * 256 - d.data[i + 1] - 108;
            i += 2;
        } else {
            return 0;
        }
        if (n < max) values[n] = real ? LONG_MIN : (FT_Fixed)(v * 65536);
        ++n;
    }
    return 1;
}

/* One value of `op` in a DICT, which must be a whole number; `fallback` when it is absent. */
static int dict_number(ov_span d, int op, FT_Fixed fallback, FT_Fixed* out) {
    FT_Fixed v[4];
    int n = 0, found = 0;
    if (!dict_values(d, op, v, 4, &n, &found)) return 0;
    if (!found) {
        *out = fallback;
        return 1;
    }
    if (n != 1 || v[0] == LONG_MIN) return 0;
    *out = v[0];
    return 1;
}

static size_t subr_bias(size_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

typedef struct {
    ov_span font;
    ov_index global, local;
    int has_local;
    FT_Fixed nominal, fallback;
    FT_Fixed args[48];
    int n_args;
    long steps; /* bytes still to read for this glyph, subroutines included */
} ov_width_reader;

/* Bytes read at most for one glyph's width, and for all of a face's: a width stands before the
   first hint or move, and subroutines calling subroutines must not make the reading long. */
#define OV_WIDTH_STEPS 4096
#define OV_WIDTH_FACE_STEPS (8L << 20)

/* Reads charstring bytes up to the first stack-clearing operator: 1 with the width found
   (`*width`), 0 where this reading cannot tell (FreeType then measures the glyph). */
static int read_width(ov_width_reader* w, ov_span cs, int depth, FT_Fixed* width) {
    if (depth > 10) return 0;
    size_t i = 0;
    while (i < cs.size) {
        if (--w->steps < 0) return 0;
        const unsigned b = cs.data[i];
        if (b >= 32 || b == 28) {
            FT_Fixed v;
            if (b == 28) {
                if (i + 3 > cs.size) return 0;
                v = (FT_Fixed)(int16_t)((cs.data[i + 1] << 8) | cs.data[i + 2]) * 65536;
                i += 3;
            } else if (b <= 246) {
                v = ((FT_Fixed)b - 139) * 65536;
                ++i;
            } else if (b <= 250) {
                if (i + 2 > cs.size) return 0;
                v = (((FT_Fixed)b - 247) * 256 + cs.data[i + 1] + 108) * 65536;
                i += 2;
            } else if (b <= 254) {
                if (i + 2 > cs.size) return 0;
                v = (-((FT_Fixed)b - 251) * 256 - cs.data[i + 1] - 108) * 65536;
                i += 2;
            } else {
                if (i + 5 > cs.size) return 0;
                v = (FT_Fixed)(int32_t)(((uint32_t)cs.data[i + 1] << 24) | ((uint32_t)cs.data[i + 2] << 16) |
                                        ((uint32_t)cs.data[i + 3] << 8) | cs.data[i + 4]);
                i += 5;
            }
            if (w->n_args >= (int)(sizeof w->args / sizeof w->args[0])) return 0;
            w->args[w->n_args++] = v;
            continue;
        }
        ++i;
        switch (b) {
        case 10:   /* callsubr */
        case 29: { /* callgsubr */
            if (w->n_args < 1 || (b == 10 && !w->has_local)) return 0;
            const ov_index* x = b == 10 ? &w->local : &w->global;
            const FT_Fixed at = w->args[--w->n_args];
            if (at & 0xFFFF) return 0;
            const long n = (long)(at >> 16) + (long)subr_bias(x->count);
            ov_span sub;
            if (n < 0 || !index_item(w->font, x, (size_t)n, &sub)) return 0;
            const int got = read_width(w, sub, depth + 1, width);
            if (got != 2) return got; /* found, or unreadable */
            break;
        }
        case 11: /* return */
            return 2;
        case 1: case 3: case 18: case 23: case 19: case 20: case 21: case 14: {
            /* hstem, vstem, hstemhm, vstemhm, hintmask, cntrmask, rmoveto, endchar */
            const int has_width = w->n_args % 2 == 1;
            *width = has_width ? w->nominal + w->args[0] : w->fallback;
            return 1;
        }
        case 4: case 22: /* vmoveto, hmoveto */
            *width = w->n_args > 1 ? w->nominal + w->args[0] : w->fallback;
            return 1;
        default:
            return 0; /* drawing or arithmetic before the first hint or move: FreeType's */
        }
    }
    return depth > 0 ? 2 : 0; /* a subroutine ends without a return; a charstring without an operator */
}

/* Every glyph's width of a bare CFF face whose one font has Type 2 charstrings, rounded to
   whole units as FreeType gives an unscaled advance; `width_ok` marks those read. */
static void read_widths(ov_standard_face* f) {
    f->widths_state = -1;
    const ov_span font = {f->data, (size_t)f->size};
    if (font.size < 4 || font.data[0] != 1) return;
    ov_index names, top, strings;
    ov_width_reader w;
    memset(&w, 0, sizeof w);
    w.font = font;
    ov_span top_dict, priv;
    if (!read_index(font, font.data[2], &names) || names.count != 1 || !read_index(font, names.end, &top) ||
        top.count != 1 || !index_item(font, &top, 0, &top_dict) || !read_index(font, top.end, &strings) ||
        !read_index(font, strings.end, &w.global))
        return;
    FT_Fixed v[4];
    int n = 0, found = 0;
    /* Type 2 charstrings only, and no CID-keyed font (ROS). */
    if (!dict_values(top_dict, 1206, v, 4, &n, &found) || (found && (n != 1 || v[0] != 2 * 65536))) return;
    if (!dict_values(top_dict, 1230, v, 4, &n, &found) || found) return;
    FT_Fixed charstrings = 0;
    if (!dict_number(top_dict, 17, -1, &charstrings) || charstrings <= 0) return;
    if (!dict_values(top_dict, 18, v, 4, &n, &found) || !found || n != 2 || v[0] == LONG_MIN || v[1] == LONG_MIN)
        return;
    const long priv_size = (long)(v[0] >> 16), priv_at = (long)(v[1] >> 16);
    if (priv_size < 0 || priv_at < 0 || (size_t)priv_at + (size_t)priv_size > font.size) return;
    priv.data = font.data + priv_at;
    priv.size = (size_t)priv_size;
    FT_Fixed subrs = 0;
    if (!dict_number(priv, 20, 0, &w.fallback) || !dict_number(priv, 21, 0, &w.nominal) ||
        !dict_number(priv, 19, 0, &subrs))
        return;
    if (subrs > 0) {
        if (!read_index(font, (size_t)priv_at + (size_t)(subrs >> 16), &w.local)) return;
        w.has_local = 1;
    }
    ov_index glyphs;
    if (!read_index(font, (size_t)(charstrings >> 16), &glyphs) || glyphs.count != (size_t)f->n_glyphs) return;
    f->width = (FT_Fixed*)calloc((size_t)f->n_glyphs, sizeof(FT_Fixed));
    f->width_ok = (unsigned char*)calloc((size_t)f->n_glyphs, 1);
    if (!f->width || !f->width_ok) {
        free(f->width);
        free(f->width_ok);
        f->width = NULL;
        f->width_ok = NULL;
        return;
    }
    long face_steps = OV_WIDTH_FACE_STEPS;
    for (int gid = 0; gid < f->n_glyphs && face_steps > 0; ++gid) {
        ov_span cs;
        FT_Fixed width = 0;
        w.n_args = 0;
        w.steps = OV_WIDTH_STEPS;
        if (index_item(font, &glyphs, (size_t)gid, &cs) && read_width(&w, cs, 0, &width) == 1) {
            f->width[gid] = (width + 0x8000) >> 16;
            f->width_ok[gid] = 1;
        }
        face_steps -= OV_WIDTH_STEPS - (w.steps > 0 ? w.steps : 0);
    }
    f->widths_state = 1;
}

/* --- other bare CFF faces (a font file a PDF embeds, MuPDF's writer's among them)

   Their widths are read from their charstrings once a face, kept with the face (FreeType's
   client slot, freed with it), and asked for under the lock MuPDF takes around every FreeType
   call of a face. A face whose slot another has taken is measured by FreeType as before. */

static void drop_face_widths(void* object) {
    FT_Face face = (FT_Face)object;
    ov_standard_face* w = (ov_standard_face*)face->generic.data;
    if (!w) return;
    free(w->width);
    free(w->width_ok);
    free(w);
    face->generic.data = NULL;
}

static ov_standard_face* face_widths(FT_Face face) {
    if (face->generic.finalizer == drop_face_widths) return (ov_standard_face*)face->generic.data;
    if (face->generic.data || face->generic.finalizer) return NULL;
    if (!face->stream || !face->stream->base || face->face_index != 0 || FT_IS_SFNT(face) ||
        face->num_glyphs <= 0 || face->num_glyphs > 65535)
        return NULL;
    const char* format = FT_Get_Font_Format(face);
    if (!format || strcmp(format, "CFF") != 0) return NULL;
    ov_standard_face* w = (ov_standard_face*)calloc(1, sizeof *w);
    if (!w) return NULL;
    w->data = face->stream->base;
    w->size = (long)face->stream->size;
    w->n_glyphs = (int)face->num_glyphs;
    read_widths(w); /* unusable ones are kept too, so they are not read again */
    face->generic.data = w;
    face->generic.finalizer = drop_face_widths;
    return w;
}

FT_Error __wrap_FT_Get_Advance(FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance) {
    const FT_Int32 unscaled = FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM;
    const int asked_unscaled = (load_flags & unscaled) == unscaled && padvance && face;
    ov_standard_face* f = asked_unscaled ? standard_face(face) : NULL;
    if (!f && asked_unscaled && !(load_flags & FT_LOAD_VERTICAL_LAYOUT)) {
        ov_standard_face* w = face_widths(face);
        if (w && w->widths_state == 1 && gindex < (FT_UInt)w->n_glyphs && w->width_ok[gindex]) {
            *padvance = w->width[gindex];
            return 0;
        }
    }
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
    } else if (!(load_flags & FT_LOAD_VERTICAL_LAYOUT) &&
               (f->widths_state == 0 ? (read_widths(f), f->widths_state) : f->widths_state) == 1 &&
               f->width_ok[gindex]) {
        *padvance = f->advance[kind][gindex] = f->width[gindex];
        f->known[kind][gindex] = 1;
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
    static const FT_Int32 kinds[] = {
        FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM,
        FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM,
        FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_VERTICAL_LAYOUT};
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
            /* The widths read from the charstrings: every face's are read, and each glyph
               read is what FreeType measures. */
            pthread_mutex_lock(&g_lock);
            if (g_faces[i].widths_state == 0) read_widths(&g_faces[i]);
            pthread_mutex_unlock(&g_lock);
            if (g_faces[i].widths_state != 1) ++differ;
            for (FT_UInt gid = 0; g_faces[i].widths_state == 1 && gid < (FT_UInt)fresh->num_glyphs; ++gid) {
                FT_Fixed c = 0;
                if (!g_faces[i].width_ok[gid]) continue;
                differ += __real_FT_Get_Advance(fresh, gid, kinds[0], &c) != 0 || c != g_faces[i].width[gid];
                ++n;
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
        /* The same bytes copied, as a font file a document embeds: its widths are read with
           the face, and each advance is what FreeType measures. */
        unsigned char* copy = differ >= 0 ? (unsigned char*)malloc((size_t)g_faces[i].size) : NULL;
        FT_Face embedded = NULL;
        if (copy) {
            memcpy(copy, g_faces[i].data, (size_t)g_faces[i].size);
            if (FT_New_Memory_Face(lib, copy, g_faces[i].size, 0, &embedded) ||
                FT_New_Memory_Face(lib, copy, g_faces[i].size, 0, &fresh)) {
                differ = -1;
            } else {
                for (FT_UInt gid = 0; gid <= (FT_UInt)fresh->num_glyphs; ++gid)
                    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
                        FT_Fixed a = 0, c = 0;
                        const FT_Error ea = __wrap_FT_Get_Advance(embedded, gid, kinds[k], &a);
                        const FT_Error ec = __real_FT_Get_Advance(fresh, gid, kinds[k], &c);
                        differ += ea != ec || a != c;
                        ++n;
                    }
                const ov_standard_face* w = embedded->generic.finalizer == drop_face_widths
                                                ? (const ov_standard_face*)embedded->generic.data
                                                : NULL;
                if (!w || w->widths_state != 1) ++differ;
            }
            if (embedded) FT_Done_Face(embedded);
            if (fresh) FT_Done_Face(fresh);
            fresh = NULL;
        }
        free(copy);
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
