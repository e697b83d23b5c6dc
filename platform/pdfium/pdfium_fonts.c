/* libpdfium.so over MuPDF: the fonts of a new document. Each loaded TrueType font is a
   Type0 font with Identity-H encoding over a CIDFontType2 (the content holds glyph ids).
   Its objects are written when the document is saved, from what the pages drew: the
   font program cut down to the drawn glyphs by HarfBuzz's subsetter (glyph ids kept, so
   the content streams stay valid), widths and a ToUnicode map for those glyphs only, and
   a subset tag before the name. A font that cannot be subset goes in whole. */
#include "platform/pdfium/pdfium_internal.h"

#include "platform/pdfium/pdfium_hb.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Collects which glyphs a document draws and what text they stand for, then turns that record into
   PDF font objects. While pages are built, ov_font_use marks glyphs in the font's used table, and
   it and ov_font_map fill the unicode and sequence tables; ov_font_advance answers widths from a
   HarfBuzz font kept per ov_font. At saving, ov_write_fonts passes fonts with drawn glyphs to
   write_font, which reads those tables to cut the program and build widths, tag and ToUnicode. All
   HarfBuzz calls go through one function table bound once per process, and ov_free_fonts releases
   what the fonts hold. */
static ov_hb_api g_hb;
/* Stays NULL until every function has been found, so callers see either a complete table or none,
   never the half-filled g_hb that a missing symbol leaves behind. */
static const ov_hb_api* g_hb_bound;
static pthread_once_t g_hb_once = PTHREAD_ONCE_INIT;

/* By the libraries' sonames, as the build links them; both stay loaded for the process. */
static void bind_hb(void) {
    void* shaping = dlopen("libharfbuzz.so.0", RTLD_NOW | RTLD_LOCAL);
    void* subset = shaping ? dlopen("libharfbuzz-subset.so.0", RTLD_NOW | RTLD_LOCAL) : NULL;
    if (!subset) return;
/* The name picks the library: hb_subset_or_fail is looked up in the subset library, hb_set_add in
   the shaping one. The return sits inside the macro, so the first missing symbol ends bind_hb
   before g_hb_bound is set. */
#define OV_HB_BIND(name)                                                              \
    g_hb.name = (__typeof__(&name))dlsym(strncmp(#name, "hb_subset", 9) ? shaping : subset, #name); \
    if (!g_hb.name) return;
    OV_HB_FUNCTIONS(OV_HB_BIND)
#undef OV_HB_BIND
    g_hb_bound = &g_hb;
}

/* Returns NULL when binding failed, and keeps doing so: the once guard means a failed load is not
   tried again in this process. Each caller has to test the result. */
const ov_hb_api* ov_hb(void) {
    pthread_once(&g_hb_once, bind_hb);
    return g_hb_bound;
}

/* chars may be NULL, and a character of 0 or less marks the glyph as drawn without giving it text.
   An empty run returns before glyph 0 is marked, so it does not cause the font to be written. */
void ov_font_use(ov_font* f, const unsigned short* gids, const int* chars, int n) {
    if (!f || !f->used || n <= 0) return;
    f->used[0] = 1; /* written whenever the font is drawn at all */
    for (int i = 0; i < n; ++i) {
        const int g = gids[i];
        if (g <= 0 || g >= f->n_glyphs) continue;
        f->used[g] = 1;
        /* The first character recorded for a glyph stays; later draws of the same glyph with other
           text do not change its ToUnicode entry. */
        if (!f->unicode[g] && chars && chars[i] > 0) f->unicode[g] = chars[i];
    }
}

/* Returns 1 only if the glyph now stands for exactly these characters, whether newly recorded or
   already so; 0 means the caller cannot rely on this glyph for the text. It does not mark the
   glyph as drawn. With glyph 40 mapped to 0x66 0x69, asking for the same pair again gives 1, while
   asking for 0x66 alone gives 0, since the stored length 2 differs from 1. */
int ov_font_map(ov_font* f, int gid, const int* chars, int n) {
    if (!f || !f->unicode || gid <= 0 || gid >= f->n_glyphs || n <= 0) return 0;
    /* Checked before anything is stored: surrogate halves and values past 0x10FFFF have no valid
       UTF-16 form for put_hex_utf16 to write. */
    for (int i = 0; i < n; ++i)
        if (chars[i] <= 0 || chars[i] > 0x10FFFF || (chars[i] >= 0xD800 && chars[i] <= 0xDFFF)) return 0;
    const int* have = f->sequence ? f->sequence[gid] : NULL;
    if (f->unicode[gid]) {
        if (!have) return n == 1 && f->unicode[gid] == chars[0];
        return have[0] == n && memcmp(have + 1, chars, sizeof(int) * (size_t)n) == 0;
    }
    /* Only texts of several characters get a sequence, laid out as the length followed by the
       characters. It is stored before unicode[gid] is set, so a failed allocation returns with the
       glyph still unmapped and free to be mapped later. */
    if (n > 1) {
        if (!f->sequence) f->sequence = (int**)calloc((size_t)f->n_glyphs, sizeof(int*));
        int* seq = f->sequence ? (int*)malloc(sizeof(int) * (size_t)(n + 1)) : NULL;
        if (!seq) return 0;
        seq[0] = n;
        memcpy(seq + 1, chars, sizeof(int) * (size_t)n);
        f->sequence[gid] = seq;
    }
    f->unicode[gid] = chars[0];
    return 1;
}

/* Gives the advance in thousandths of an em, the unit of PDF widths, or -1 when there is no
   answer. An advance of 1139 in a font of 2048 units per em gives about 556.15. */
float ov_font_advance(ov_font* f, int gid) {
    const ov_hb_api* hb = ov_hb();
    if (!f || !hb || gid < 0 || gid >= f->n_glyphs) return -1;
    if (!f->metrics) {
        /* The blob points at f->data without copying it, so the data must outlive f->metrics. The
           font keeps its own reference to the face, and the face to the blob, which is why both
           local references can be dropped at once. */
        hb_blob_t* blob = hb->hb_blob_create((const char*)f->data, (unsigned)f->size, HB_MEMORY_MODE_READONLY, NULL, NULL);
        hb_face_t* face = hb->hb_face_create(blob, 0);
        f->metrics = hb->hb_font_create(face);
        hb->hb_face_destroy(face);
        hb->hb_blob_destroy(blob);
    }
    hb_font_t* font = (hb_font_t*)f->metrics;
    return (float)hb->hb_font_get_glyph_h_advance(font, (hb_codepoint_t)gid) * 1000.0f /
           (float)(hb->hb_face_get_upem(hb->hb_font_get_face(font)) ? hb->hb_face_get_upem(hb->hb_font_get_face(font)) : 1000);
}

void ov_free_fonts(fz_context* ctx, ov_document* d) {
    /* Fonts are made only once HarfBuzz is bound. */
    const ov_hb_api* hb = d->n_fonts ? ov_hb() : NULL;
    for (int i = 0; i < d->n_fonts; ++i) {
        ov_font* f = d->fonts[i];
        /* Without a context the MuPDF references cannot be dropped; the rest of the font is still
           freed. */
        if (ctx) {
            pdf_drop_obj(ctx, f->ref);
            fz_drop_font(ctx, f->font);
        }
        /* Must come before free(f->data), whose bytes the metrics font still reads. It is NULL if
           no advance was ever asked for, which HarfBuzz's destroy functions accept. */
        if (hb) hb->hb_font_destroy((hb_font_t*)f->metrics);
        if (f->sequence)
            for (int g = 0; g < f->n_glyphs; ++g) free(f->sequence[g]);
        free(f->sequence);
        free(f->data);
        free(f->unicode);
        free(f->used);
        free(f);
    }
    free(d->fonts);
    d->fonts = NULL;
    d->n_fonts = d->cap_fonts = 0;
}

/* The PostScript name, kept to the characters a PDF name may hold without escapes. */
static void ps_name(const ov_hb_api* hb, hb_face_t* face, char* out, size_t cap) {
    char raw[128];
    unsigned len = sizeof raw;
    unsigned got = hb->hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, raw);
    size_t k = 0;
    for (unsigned i = 0; i < got && k + 1 < cap; ++i) {
        unsigned char c = (unsigned char)raw[i];
        /* Spaces, control bytes, non-ASCII bytes and PDF delimiters are left out rather than
           replaced: "Foo Bar(1)" becomes "FooBar1". The loop bound on k leaves room for the
           closing zero. */
        if (c > 32 && c < 127 && !strchr("()<>[]{}/%#", c)) out[k++] = (char)c;
    }
    if (k == 0) {
        snprintf(out, cap, "Font");
        return;
    }
    out[k] = 0;
}

/* Six capitals from the drawn glyph set, so one set always gets the same tag. */
static void subset_tag(const ov_font* f, char tag[7]) {
    unsigned long long h = 1469598103934665603ull;
    for (int g = 0; g < f->n_glyphs; ++g) {
        if (!f->used[g]) continue;
        h = (h ^ (unsigned long long)g) * 1099511628211ull;
    }
    /* The file size is mixed in as well, so equal glyph sets drawn from font files of different
       lengths normally get different tags. */
    h ^= (unsigned long long)f->size;
    for (int i = 0; i < 6; ++i) {
        /* Takes base-26 digits, lowest first: a hash of 27 would give "BBAAAA". */
        tag[i] = (char)('A' + h % 26);
        h /= 26;
    }
    tag[6] = 0;
}

/* Returns a blob the caller must destroy, or NULL on any failure, which write_font takes as the
   sign to embed the whole file. */
static hb_blob_t* subset_program(const ov_hb_api* hb, hb_face_t* face, hb_font_t* font, const ov_font* f) {
    hb_subset_input_t* input = hb->hb_subset_input_create_or_fail();
    if (!input) return NULL;
    hb_set_t* glyphs = hb->hb_subset_input_glyph_set(input);
    hb_set_t* unicodes = hb->hb_subset_input_unicode_set(input);
    hb->hb_set_add(glyphs, 0);
    for (int g = 1; g < f->n_glyphs; ++g) {
        if (!f->used[g]) continue;
        hb->hb_set_add(glyphs, (hb_codepoint_t)g);
        /* Glyphs with a sequence are left out here because unicode[g] holds just the first
           character of their text. They are still kept by glyph id, and their text reaches the
           reader through ToUnicode. */
        if (f->unicode[g] && !(f->sequence && f->sequence[g])) {
            hb_codepoint_t mapped = 0;
            /* only characters the font maps to this very glyph, or the cmap would move */
            if (hb->hb_font_get_nominal_glyph(font, (hb_codepoint_t)f->unicode[g], &mapped) && mapped == (hb_codepoint_t)g)
                hb->hb_set_add(unicodes, (hb_codepoint_t)f->unicode[g]);
        }
    }
    /* The content already names final glyphs, so layout tables have no use in the PDF. Dropping
       GSUB also keeps the subsetter from adding glyphs that are reachable only by substitution. */
    hb_set_t* drop = hb->hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    const hb_tag_t dropped[] = {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                                HB_TAG('k', 'e', 'r', 'n'), HB_TAG('D', 'S', 'I', 'G'), HB_TAG('B', 'A', 'S', 'E'),
                                HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H')};
    for (size_t i = 0; i < sizeof dropped / sizeof dropped[0]; ++i) hb->hb_set_add(drop, dropped[i]);
    hb->hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    hb_face_t* cut = hb->hb_subset_or_fail(face, input);
    /* The glyph, unicode and drop sets belong to the input and go with it, so none of them is
       destroyed separately. */
    hb->hb_subset_input_destroy(input);
    if (!cut) return NULL;
    hb_blob_t* blob = hb->hb_face_reference_blob(cut);
    hb->hb_face_destroy(cut);
    if (hb->hb_blob_get_length(blob) == 0) {
        hb->hb_blob_destroy(blob);
        return NULL;
    }
    return blob;
}

/* Characters past 0xFFFF become a surrogate pair: for 0x1F600 the remainder is 0xF600, giving d83d
   and de00. */
static void put_hex_utf16(fz_context* ctx, fz_buffer* b, int c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        fz_append_printf(ctx, b, "%04x%04x", 0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF));
    } else {
        fz_append_printf(ctx, b, "%04x", c);
    }
}

/* Returns a reference the caller owns. Glyph 0 is skipped, and a font whose drawn glyphs have no
   text still gets a well-formed map with no entries. */
static pdf_obj* to_unicode(fz_context* ctx, pdf_document* doc, const ov_font* f) {
    fz_buffer* b = fz_new_buffer(ctx, 1024);
    pdf_obj* ref = NULL;
    fz_try(ctx) {
        fz_append_string(ctx, b,
                         "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                         "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                         "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n");
        int g = 1;
        while (g < f->n_glyphs) {
            int n = 0;
            /* A bfchar block states its count first and may hold at most 100 entries, so this
               looks ahead from g without moving it; the loop below then writes exactly those n and
               leaves g after the last. With 230 mapped glyphs the blocks hold 100, 100 and 30. */
            for (int k = g; k < f->n_glyphs && n < 100; ++k)
                if (f->used[k] && f->unicode[k]) ++n;
            if (n == 0) break;
            fz_append_printf(ctx, b, "%d beginbfchar\n", n);
            for (int done = 0; g < f->n_glyphs && done < n; ++g) {
                if (!f->used[g] || !f->unicode[g]) continue;
                fz_append_printf(ctx, b, "<%04x> <", g);
                const int* seq = f->sequence ? f->sequence[g] : NULL;
                if (seq)
                    for (int k = 1; k <= seq[0]; ++k) put_hex_utf16(ctx, b, seq[k]);
                else
                    put_hex_utf16(ctx, b, f->unicode[g]);
                fz_append_string(ctx, b, ">\n");
                ++done;
            }
            fz_append_string(ctx, b, "endbfchar\n");
        }
        fz_append_string(ctx, b, "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
        ref = pdf_add_stream(ctx, doc, b, NULL, 0);
    }
    fz_always(ctx) fz_drop_buffer(ctx, b);
    fz_catch(ctx) fz_rethrow(ctx);
    return ref;
}

static float scaled(int v, unsigned upem) { return (float)v * 1000.0f / (float)(upem ? upem : 1000); }

/* Fills in the existing object f->ref instead of making a new one, so references to the font
   already placed in pages stay valid and a later call overwrites its entries. */
static void write_font(fz_context* ctx, pdf_document* doc, ov_font* f) {
    const ov_hb_api* hb = ov_hb();
    if (!hb) fz_throw(ctx, FZ_ERROR_GENERIC, "HarfBuzz cannot be loaded");
    hb_blob_t* blob = hb->hb_blob_create((const char*)f->data, (unsigned)f->size, HB_MEMORY_MODE_READONLY, NULL, NULL);
    hb_face_t* face = hb->hb_face_create(blob, 0);
    hb_font_t* font = hb->hb_font_create(face);
    hb_blob_t* program = subset_program(hb, face, font, f);
    const unsigned upem = hb->hb_face_get_upem(face);
    fz_buffer* file = NULL;
    pdf_obj* descriptor = NULL;
    pdf_obj* cid = NULL;
    pdf_obj* widths = NULL;
    pdf_obj* stream_dict = NULL;
    /* MuPDF's exceptions are longjmps; without fz_var these locals, changed inside the try, could
       have stale values in the cleanup and leak or be dropped wrongly. */
    fz_var(file);
    fz_var(descriptor);
    fz_var(cid);
    fz_var(widths);
    fz_var(stream_dict);
    fz_try(ctx) {
        char name[160], base[128], tag[7];
        ps_name(hb, face, base, sizeof base);
        if (program) {
            subset_tag(f, tag);
            snprintf(name, sizeof name, "%s+%s", tag, base);
        } else {
            snprintf(name, sizeof name, "%s", base);
        }
        unsigned len = 0;
        const char* bytes = program ? hb->hb_blob_get_data(program, &len) : (const char*)f->data;
        if (!program) len = (unsigned)f->size;
        file = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)bytes, len);
        stream_dict = pdf_new_dict(ctx, doc, 1);
        pdf_dict_put_int(ctx, stream_dict, PDF_NAME(Length1), (int64_t)len);
        pdf_obj* program_ref = pdf_add_stream(ctx, doc, file, stream_dict, 0);

        hb_position_t asc = 0, desc = 0, cap = 0;
        hb->hb_ot_metrics_get_position_with_fallback(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &asc);
        hb->hb_ot_metrics_get_position_with_fallback(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &desc);
        hb->hb_ot_metrics_get_position_with_fallback(font, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap);
        int x0 = 0, y0 = (int)desc, x1 = (int)upem, y1 = (int)asc;
        /* the font's own box from its head table */
        hb_blob_t* head = hb->hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
        unsigned head_len = 0;
        const unsigned char* h = (const unsigned char*)hb->hb_blob_get_data(head, &head_len);
        /* Bytes 36 to 43 are xMin, yMin, xMax and yMax as big-endian signed 16-bit numbers; the
           cast to short restores the sign, so FF 38 reads as -200. A shorter table leaves the box
           made from the em size, ascender and descender. */
        if (head_len >= 44) {
            x0 = (short)((h[36] << 8) | h[37]);
            y0 = (short)((h[38] << 8) | h[39]);
            x1 = (short)((h[40] << 8) | h[41]);
            y1 = (short)((h[42] << 8) | h[43]);
        }
        hb->hb_blob_destroy(head);
        const float slant = hb->hb_style_get_value(font, HB_STYLE_TAG_SLANT_ANGLE);

        descriptor = pdf_new_dict(ctx, doc, 10);
        pdf_dict_put(ctx, descriptor, PDF_NAME(Type), PDF_NAME(FontDescriptor));
        pdf_dict_put_name(ctx, descriptor, PDF_NAME(FontName), name);
        /* 4 is the Symbolic flag, fitting a font addressed by glyph id; 64 adds Italic when the
           font reports a slant. */
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), slant != 0 ? 4 | 64 : 4);
        pdf_dict_put_rect(ctx, descriptor, PDF_NAME(FontBBox),
                          fz_make_rect(scaled(x0, upem), scaled(y0, upem), scaled(x1, upem), scaled(y1, upem)));
        pdf_dict_put_real(ctx, descriptor, PDF_NAME(ItalicAngle), slant);
        pdf_dict_put_real(ctx, descriptor, PDF_NAME(Ascent), scaled(asc, upem));
        pdf_dict_put_real(ctx, descriptor, PDF_NAME(Descent), scaled(desc, upem));
        pdf_dict_put_real(ctx, descriptor, PDF_NAME(CapHeight), scaled(cap ? cap : asc, upem));
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(StemV), 80);
        pdf_dict_put_drop(ctx, descriptor, PDF_NAME(FontFile2), program_ref);
        pdf_obj* descriptor_ref = pdf_add_object(ctx, doc, descriptor);

        /* W: runs of consecutive drawn glyphs, each with its advance */
        widths = pdf_new_array(ctx, doc, 16);
        /* With glyphs 0, 5 and 6 drawn, the array is 0 [w0] 5 [w5 w6]. The inner loop moves g on
           past the run, so the outer one has no step of its own. */
        for (int g = 0; g < f->n_glyphs;) {
            if (!f->used[g]) {
                ++g;
                continue;
            }
            pdf_array_push_int(ctx, widths, g);
            pdf_obj* run = pdf_array_push_array(ctx, widths, 8);
            for (; g < f->n_glyphs && f->used[g]; ++g) {
                const float w = scaled(hb->hb_font_get_glyph_h_advance(font, (hb_codepoint_t)g), upem);
                if (w == (float)(int)w) pdf_array_push_int(ctx, run, (int)w);
                else pdf_array_push_real(ctx, run, w);
            }
        }

        cid = pdf_new_dict(ctx, doc, 8);
        pdf_dict_put(ctx, cid, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, cid, PDF_NAME(Subtype), PDF_NAME(CIDFontType2));
        pdf_dict_put_name(ctx, cid, PDF_NAME(BaseFont), name);
        pdf_obj* info = pdf_dict_put_dict(ctx, cid, PDF_NAME(CIDSystemInfo), 3);
        pdf_dict_put_string(ctx, info, PDF_NAME(Registry), "Adobe", 5);
        pdf_dict_put_string(ctx, info, PDF_NAME(Ordering), "Identity", 8);
        pdf_dict_put_int(ctx, info, PDF_NAME(Supplement), 0);
        pdf_dict_put_drop(ctx, cid, PDF_NAME(FontDescriptor), descriptor_ref);
        /* DW is a whole number, rounded from glyph 0's advance. It applies just to undrawn glyphs,
           since each drawn one is listed in W. */
        pdf_dict_put_int(ctx, cid, PDF_NAME(DW), (int64_t)(scaled(hb->hb_font_get_glyph_h_advance(font, 0), upem) + 0.5f));
        pdf_dict_put(ctx, cid, PDF_NAME(W), widths);
        pdf_dict_put(ctx, cid, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
        pdf_obj* cid_ref = pdf_add_object(ctx, doc, cid);

        pdf_obj* t0 = f->ref;
        pdf_dict_put(ctx, t0, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, t0, PDF_NAME(Subtype), PDF_NAME(Type0));
        pdf_dict_put_name(ctx, t0, PDF_NAME(BaseFont), name);
        pdf_dict_put(ctx, t0, PDF_NAME(Encoding), PDF_NAME(Identity_H));
        pdf_obj* kids = pdf_dict_put_array(ctx, t0, PDF_NAME(DescendantFonts), 1);
        pdf_array_push_drop(ctx, kids, cid_ref);
        pdf_dict_put_drop(ctx, t0, PDF_NAME(ToUnicode), to_unicode(ctx, doc, f));
    }
    /* Runs on success and failure alike. The file buffer holds a copy of the program bytes, and
       the document keeps its own references to the added objects, so releasing the local ones
       leaves the written font intact. */
    fz_always(ctx) {
        fz_drop_buffer(ctx, file);
        pdf_drop_obj(ctx, descriptor);
        pdf_drop_obj(ctx, cid);
        pdf_drop_obj(ctx, widths);
        pdf_drop_obj(ctx, stream_dict);
        hb->hb_blob_destroy(program);
        hb->hb_font_destroy(font);
        hb->hb_face_destroy(face);
        hb->hb_blob_destroy(blob);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

/* An error thrown while writing one font ends the loop, and the fonts after it are not written. */
void ov_write_fonts(fz_context* ctx, ov_document* d) {
    for (int i = 0; i < d->n_fonts; ++i) {
        ov_font* f = d->fonts[i];
        int any = 0;
        /* ov_font_use marks glyph 0 on any draw, so for a drawn font this stops at the first step;
           only an undrawn font is scanned to its end. */
        for (int g = 0; g < f->n_glyphs && !any; ++g) any = f->used[g];
        /* a font no page drew stays an empty object nothing refers to; saving drops it. A
           second save writes the font again for what has been drawn by then; the objects
           of the first are no longer referred to and are dropped the same way. */
        if (!any) continue;
        write_font(ctx, d->pdf, f);
    }
}
