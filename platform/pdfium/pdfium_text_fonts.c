/* libpdfium.so over MuPDF: the fonts a page's text is read with, loaded so that they cost less
   and come out the same.

   MuPDF keeps a loaded font in its store under the dictionary it was loaded from, so whoever
   loads that dictionary next (the interpreter, a render) gets the same font back. Two ways of
   loading are cheaper here, and both leave in the store what MuPDF itself would have made:

   - A dictionary that says what one loaded already says (writers give each annotation's
     appearance a Helvetica of its own) is given that font: a font is made of its dictionary
     and nothing else, and the dictionaries are compared deep, streams by their object. A
     standard font without widths otherwise measures all 256 of its codes in the face file,
     and a face of its own measures every glyph again as text is laid out.
   - A Type 0 font with the identity encoding and a ToUnicode map: MuPDF rewrites the map over
     each of the encoding's 65,536 codes into one by CID, which for the identity is the map
     itself (a page's font took as long as the rest of its text). The font is loaded without
     the map, and the map as it is put in place of the rewritten one. */
#include "platform/pdfium/pdfium_internal.h"

#include <stdlib.h>
#include <string.h>

/* How many fonts a document remembers to compare new dictionaries with. */
#define OV_MAX_TEXT_FONTS 64
/* How deep two dictionaries are compared (Encoding, Differences, FontDescriptor...). */
#define OV_FONT_COMPARE_DEPTH 6

struct ov_text_font {
    pdf_obj* dict; /* resolved, held */
    pdf_font_desc* font;
};

/* The store's drop function for fonts, which finds them there. */
static fz_store_drop_fn* font_drop_fn(fz_context* ctx) {
    static fz_store_drop_fn* drop;
    if (!drop) {
        pdf_font_desc* probe = pdf_new_font_desc(ctx);
        drop = probe->storable.drop;
        pdf_drop_font(ctx, probe);
    }
    return drop;
}

/* Keys loading a font never reads: its dictionaries' types, and a font's name in a PDF 1.0
   resource list. */
static int unread_key(fz_context* ctx, pdf_obj* key) {
    return pdf_name_eq(ctx, key, PDF_NAME(Type)) || pdf_name_eq(ctx, key, PDF_NAME(Name));
}

static int same_obj(fz_context* ctx, pdf_obj* a, pdf_obj* b, int depth) {
    if (a == b) return 1;
    if (pdf_is_indirect(ctx, a) && pdf_is_indirect(ctx, b) && pdf_to_num(ctx, a) == pdf_to_num(ctx, b) &&
        pdf_to_gen(ctx, a) == pdf_to_gen(ctx, b))
        return 1;
    if (depth <= 0) return 0;
    /* A stream is itself only: two with the same bytes are not looked into. */
    if (pdf_is_stream(ctx, a) || pdf_is_stream(ctx, b)) return 0;
    a = pdf_resolve_indirect_chain(ctx, a);
    b = pdf_resolve_indirect_chain(ctx, b);
    if (pdf_is_dict(ctx, a)) {
        if (!pdf_is_dict(ctx, b)) return 0;
        const int n = pdf_dict_len(ctx, a);
        int compared = 0;
        for (int i = 0; i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(ctx, a, i);
            if (unread_key(ctx, key)) continue;
            pdf_obj* other = pdf_dict_get(ctx, b, key);
            if (!other || !same_obj(ctx, pdf_dict_get_val(ctx, a, i), other, depth - 1)) return 0;
            ++compared;
        }
        const int m = pdf_dict_len(ctx, b);
        for (int i = 0; i < m; ++i)
            if (!unread_key(ctx, pdf_dict_get_key(ctx, b, i))) --compared;
        return compared == 0;
    }
    if (pdf_is_array(ctx, a)) {
        if (!pdf_is_array(ctx, b)) return 0;
        const int n = pdf_array_len(ctx, a);
        if (n != pdf_array_len(ctx, b)) return 0;
        for (int i = 0; i < n; ++i)
            if (!same_obj(ctx, pdf_array_get(ctx, a, i), pdf_array_get(ctx, b, i), depth - 1)) return 0;
        return 1;
    }
    if (pdf_is_dict(ctx, b) || pdf_is_array(ctx, b)) return 0;
    /* Names, strings, numbers of one kind, booleans and null. */
    if (pdf_is_int(ctx, a) != pdf_is_int(ctx, b) || pdf_is_real(ctx, a) != pdf_is_real(ctx, b)) return 0;
    return pdf_objcmp(ctx, a, b) == 0;
}

/* What only the interpreter knows how to read the same: fonts drawn by content (Type 3) read
   their resources, the dictionary where they are named. */
static int shareable(fz_context* ctx, pdf_obj* dict) {
    return !pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type3)) &&
           !pdf_dict_get(ctx, dict, PDF_NAME(CharProcs));
}

static pdf_font_desc* remembered(fz_context* ctx, ov_document* d, pdf_obj* dict) {
    for (int i = 0; i < d->n_text_fonts; ++i)
        if (same_obj(ctx, dict, d->text_fonts[i].dict, OV_FONT_COMPARE_DEPTH)) return d->text_fonts[i].font;
    return NULL;
}

static void remember(fz_context* ctx, ov_document* d, pdf_obj* dict, pdf_font_desc* font) {
    if (d->n_text_fonts == OV_MAX_TEXT_FONTS) return;
    if (!d->text_fonts) {
        d->text_fonts = (struct ov_text_font*)calloc(OV_MAX_TEXT_FONTS, sizeof *d->text_fonts);
        if (!d->text_fonts) return;
    }
    d->text_fonts[d->n_text_fonts].dict = pdf_keep_obj(ctx, dict);
    d->text_fonts[d->n_text_fonts].font = pdf_keep_font(ctx, font);
    d->n_text_fonts++;
}

void ov_forget_text_fonts(fz_context* ctx, ov_document* d) {
    for (int i = 0; ctx && i < d->n_text_fonts; ++i) {
        pdf_drop_obj(ctx, d->text_fonts[i].dict);
        pdf_drop_font(ctx, d->text_fonts[i].font);
    }
    free(d->text_fonts);
    d->text_fonts = NULL;
    d->n_text_fonts = 0;
}

/* The encoding maps each two-byte code to the CID of the same number, every one of them. */
static int identity_encoding(const pdf_cmap* enc) {
    return enc && !enc->usecmap && enc->codespace_len == 1 && enc->codespace[0].n == 2 && enc->codespace[0].low == 0 &&
           enc->codespace[0].high == 0xFFFF && enc->rlen == 1 && enc->ranges[0].low == 0 &&
           enc->ranges[0].high == 0xFFFF && enc->ranges[0].out == 0 && enc->xlen == 0 && enc->mlen == 0;
}

/* A Type 0 font with the identity encoding, loaded without rewriting its ToUnicode map; NULL
   where that is not known to come out the same (MuPDF then loads it its own way). */
static pdf_font_desc* load_identity_type0(fz_context* ctx, ov_document* d, pdf_obj* rdb, pdf_obj* dict) {
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type0)) ||
        !pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encoding)), PDF_NAME(Identity_H)))
        return NULL;
    pdf_obj* to_unicode = pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode));
    if (!pdf_is_stream(ctx, to_unicode)) return NULL;
    fz_store_drop_fn* drop = font_drop_fn(ctx);
    pdf_obj* bare = NULL;
    pdf_font_desc* font = NULL;
    pdf_cmap* map = NULL;
    fz_var(bare);
    fz_var(font);
    fz_var(map);
    fz_try(ctx) {
        /* A copy of its own that no other dictionary equals, left out of the store after. */
        bare = pdf_copy_dict(ctx, dict);
        pdf_dict_del(ctx, bare, PDF_NAME(ToUnicode));
        pdf_dict_puts(ctx, bare, "OvistoTextFont", PDF_TRUE);
        font = pdf_load_font(ctx, d->pdf, rdb, bare);
        pdf_remove_item(ctx, drop, bare);
        /* Without its map the font has no other text (an identity collection has none), and a
           font MuPDF had to stand in for reads its glyphs through the map: that one is its own. */
        if (!font->font || font->font->flags.ft_substitute || font->to_unicode || font->cid_to_ucs ||
            font->wmode != 0 || !identity_encoding(font->encoding)) {
            pdf_drop_font(ctx, font);
            font = NULL;
        } else {
            map = pdf_load_embedded_cmap(ctx, d->pdf, to_unicode);
            font->to_unicode = map;
            map = NULL;
            font->size += pdf_cmap_size(ctx, font->to_unicode);
        }
    }
    fz_always(ctx) pdf_drop_obj(ctx, bare);
    fz_catch(ctx) {
        pdf_drop_cmap(ctx, map);
        pdf_drop_font(ctx, font);
        if (fz_caught(ctx) == FZ_ERROR_ABORT || fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
        return NULL; /* MuPDF meets the same trouble its own way */
    }
    return font;
}

pdf_font_desc* ov_load_text_font(fz_context* ctx, ov_document* d, pdf_obj* rdb, pdf_obj* obj) {
    pdf_obj* dict = pdf_resolve_indirect_chain(ctx, obj);
    if (!pdf_is_dict(ctx, dict) || !shareable(ctx, dict)) return pdf_load_font(ctx, d->pdf, rdb, obj);
    fz_store_drop_fn* drop = font_drop_fn(ctx);
    pdf_font_desc* font = (pdf_font_desc*)pdf_find_item(ctx, drop, obj);
    if (font) return font;
    font = remembered(ctx, d, dict);
    if (font) {
        pdf_store_item(ctx, obj, font, font->size);
        return pdf_keep_font(ctx, font);
    }
    font = load_identity_type0(ctx, d, rdb, dict);
    if (font) {
        pdf_store_item(ctx, obj, font, font->size);
    } else {
        font = pdf_load_font(ctx, d->pdf, rdb, obj);
    }
    fz_try(ctx) remember(ctx, d, dict, font);
    fz_catch(ctx) {
        pdf_drop_font(ctx, font);
        fz_rethrow(ctx);
    }
    return font;
}

/* The fonts named by one appearance stream's own resources. */
static void load_form_fonts(fz_context* ctx, ov_document* d, pdf_obj* form) {
    if (!pdf_is_stream(ctx, form)) return;
    pdf_obj* res = pdf_dict_get(ctx, form, PDF_NAME(Resources));
    pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
    const int n = pdf_dict_len(ctx, fonts);
    for (int i = 0; i < n && i < OV_MAX_TEXT_FONTS; ++i) {
        pdf_obj* font = pdf_dict_get_val(ctx, fonts, i);
        if (!pdf_is_dict(ctx, font) || !shareable(ctx, font)) continue;
        pdf_font_desc* fd = NULL;
        fz_try(ctx) fd = ov_load_text_font(ctx, d, res, font);
        fz_catch(ctx) {
            if (fz_caught(ctx) == FZ_ERROR_ABORT || fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
            fd = NULL; /* the interpreter meets it again, and says so */
        }
        pdf_drop_font(ctx, fd);
    }
}

void ov_load_annotation_fonts(fz_context* ctx, ov_page* p) {
    /* Appearances MuPDF made itself are the interpreter's, with their fonts. */
    if (!p->page || p->doc->pdf->local_xref) return;
    for (int widgets = 0; widgets < 2; ++widgets)
        for (pdf_annot* a = widgets ? pdf_first_widget(ctx, p->page) : pdf_first_annot(ctx, p->page); a;
             a = widgets ? pdf_next_widget(ctx, a) : pdf_next_annot(ctx, a))
            load_form_fonts(ctx, p->doc, pdf_annot_ap(ctx, a));
}
