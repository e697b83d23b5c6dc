/* libpdfium.so over MuPDF: page text, bounded text and search.
   A text page is MuPDF's structured text flattened into one character array; a line
   break between two lines is two generated characters "\r\n" without a box, as the
   rendering library's own text pages have. Search folds case for Latin, Greek and
   Cyrillic letters and lets any run of white space (line breaks included) match any
   other, so a phrase broken over two lines is found with one box per line; apostrophes of
   every kind match each other.

   The page's text is its content's, then what its annotations show (FreeText, filled-in form
   fields), as readers copy it. Marked content with /ActualText gives that text in place of the
   glyphs it covers. A line holding right-to-left text is put in reading order by the Unicode
   bidirectional algorithm. A content stream damaged part way gives the text before the
   damage, and the text page says it is damaged. */
#include "platform/pdfium/pdfium_internal.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

typedef struct {
    ov_char* chars;
    int n;
    fz_matrix page_to_user;
    fz_matrix user_to_page;
    double* rects; /* left, top, right, bottom in user space, from the last CountRects */
    int n_rects;
    int direct; /* read straight from the content stream */
    int damaged; /* the content stopped at damage: the text is what came before it */
    int rtl;     /* some character is written right to left */
    int chars_from_mupdf; /* `chars` came from MuPDF's allocator (read straight), else from malloc */
    /* Where the centres of its characters lie, so an area holding them all (the whole page,
       as a page's text is asked for) is read without testing each; and that text's length. */
    int centres_known;
    fz_rect centres;
    int all_units;
} ov_textpage;

typedef struct {
    int* starts;
    int* counts;
    int n, at;
} ov_search;

static void find_centres(ov_textpage* t);

static void free_chars(ov_textpage* t) {
    if (t->chars_from_mupdf) {
        fz_context* ctx = ov_ctx();
        if (ctx) fz_free(ctx, t->chars);
    } else {
        free(t->chars);
    }
    t->chars = NULL;
}

static inline int push_char(ov_textpage* t, int* cap, int c, int line, fz_rect box) {
    if (t->n == *cap) {
        int ncap = *cap ? *cap * 2 : 256;
        ov_char* n = (ov_char*)realloc(t->chars, sizeof(ov_char) * (size_t)ncap);
        if (!n) return 0;
        t->chars = n;
        *cap = ncap;
    }
    t->chars[t->n].c = c;
    t->chars[t->n].line = line;
    t->chars[t->n].box = box;
    t->n++;
    return 1;
}


/* --- the height of character boxes

   MuPDF's boxes reach from the font file's ascender to its descender, often a third taller
   or shorter than what readers show. Readers and pdftotext take the font descriptor's
   /Ascent and /Descent, or for the standard fonts their published metrics: so do we, for
   the fonts of the page's own resources on level lines. Other text keeps MuPDF's box. */

static int standard_metrics(const char* name, float* ascent, float* descent) {
    static const struct {
        const char* name;
        short ascent, descent;
    } table[] = {
        {"Helvetica", 718, -207},       {"Helvetica-Bold", 718, -207}, {"Helvetica-Oblique", 718, -207},
        {"Helvetica-BoldOblique", 718, -207}, {"Arial", 718, -207},   {"Arial,Bold", 718, -207},
        {"Times-Roman", 683, -217},     {"Times-Bold", 676, -205},     {"Times-Italic", 683, -205},
        {"Times-BoldItalic", 699, -205}, {"Courier", 629, -157},       {"Courier-Bold", 629, -157},
        {"Courier-Oblique", 629, -157}, {"Courier-BoldOblique", 629, -157},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i)
        if (!strcmp(name, table[i].name)) {
            *ascent = table[i].ascent / 1000.0f;
            *descent = table[i].descent / 1000.0f;
            return 1;
        }
    return 0;
}

/* The metrics of one font dictionary as readers take them: its descriptor's /Ascent and
   /Descent where they are sane (writers that leave them 0 get 0.95 and -0.35 of the size);
   a standard font without a descriptor has its published metrics. Type 3 fonts keep their
   own boxes. */
static int font_metrics(fz_context* ctx, pdf_obj* font, float* ascent, float* descent) {
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3))) return 0;
    pdf_obj* dict = font;
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0)))
        dict = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    *ascent = 0.95f;
    *descent = -0.35f;
    pdf_obj* desc = pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor));
    if (pdf_is_dict(ctx, desc)) {
        const float a = fabsf(pdf_dict_get_real(ctx, desc, PDF_NAME(Ascent)));
        float d = pdf_dict_get_real(ctx, desc, PDF_NAME(Descent));
        if (d > 0) d = -d;
        if (a != 0 && a < 3000) *ascent = a / 1000.0f;
        if (d != 0 && d > -3000) *descent = d / 1000.0f;
        return 1;
    }
    const char* base = pdf_dict_get_name(ctx, font, PDF_NAME(BaseFont));
    if (base) {
        const char* plus = strchr(base, '+');
        if (plus && plus - base == 6) base = plus + 1;
        standard_metrics(base, ascent, descent);
    }
    return 1;
}

/* The metrics of the fonts in the page's resources, as MuPDF loaded them; the fonts stay held
   until free_metrics. */
static int page_metrics(fz_context* ctx, ov_page* p, ov_metrics** out) {
    *out = NULL;
    int n = 0;
    ov_metrics* m = NULL;
    fz_var(m);
    fz_var(n);
    fz_try(ctx) {
        pdf_obj* res = pdf_page_resources(ctx, p->page);
        pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
        const int len = pdf_dict_len(ctx, fonts);
        if (len > 0 && len < 4096) m = (ov_metrics*)calloc((size_t)len, sizeof *m);
        for (int i = 0; m && i < len; ++i) {
            pdf_obj* font = pdf_dict_get_val(ctx, fonts, i);
            float a = 0, d = 0;
            if (!pdf_is_dict(ctx, font) || !font_metrics(ctx, font, &a, &d)) continue;
            pdf_font_desc* fd = NULL;
            fz_try(ctx) fd = ov_load_text_font(ctx, p->doc, res, font);
            fz_catch(ctx) fd = NULL;
            if (!fd) continue;
            m[n].font = fd->font; /* compared, never used */
            m[n].held = fd;
            m[n].ascent = a;
            m[n].descent = d;
            ++n;
        }
    }
    fz_catch(ctx) {
        /* None at all, rather than the first few. */
        for (int i = 0; i < n; ++i) pdf_drop_font(ctx, m[i].held);
        n = 0;
    }
    *out = m;
    return n;
}

static void free_metrics(fz_context* ctx, ov_metrics* m, int n) {
    for (int i = 0; i < n; ++i) pdf_drop_font(ctx, m[i].held);
    free(m);
}

/* `last` is the entry the previous character matched, the first of its font: characters
   come in runs of one font. */
static fz_rect char_box(fz_point dir, fz_quad quad, fz_point origin, float size, const fz_font* font,
                        const ov_metrics* m, int n, int* last) {
    int at = *last >= 0 && *last < n && m[*last].font == font ? *last : -1;
    for (int i = 0; at < 0 && i < n; ++i)
        if (m[i].font == font) at = i;
    if (at >= 0) *last = at;
    return ov_char_box(dir, quad, origin, size, at >= 0 ? &m[at] : NULL);
}

/* --- ActualText

   MuPDF's interpreter draws the glyphs of marked content with /ActualText as any other, so
   the text device would read the glyphs. Here the interpreter's marked-content operators are
   wrapped: at the start and the end of such content the text it holds is flushed (its ET does
   only that), so each text object the device gets lies wholly inside or outside it, and the
   device's text calls inside it go through with their characters replaced by the ActualText.
   Its characters go to the glyphs in turn: a glyph whose own characters come next in it takes
   them, any other glyph (one without a character, or with a wrong one) the next one, and what
   is left over goes with the last glyph that took some. So a run of glyphs stays boxed glyph
   by glyph, and search finds each of its words where it is. (The page read straight does the
   same, pdfium_text_direct.c.) */

typedef struct {
    void (*BMC)(fz_context*, pdf_processor*, const char*);
    void (*BDC)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*);
    void (*EMC)(fz_context*, pdf_processor*);
    void (*ET)(fz_context*, pdf_processor*);
    fz_device* dev;
    fz_device saved;  /* the device's text calls */
    int depth;        /* marked content open now */
    int actual_depth; /* the depth of the outermost ActualText, 0 outside any */
    int* text;        /* its characters */
    int n_text;
    int pos; /* how many of them glyphs took */
    /* The last glyph that took some, for what is left at the end. */
    fz_font* last_font;
    fz_matrix last_trm, last_ctm;
    int last_wmode;
    /* The last text object met and what it became: a text filled and stroked is the same
       object twice, and the text device reads it once only when it is. */
    fz_text* last_in;
    fz_text* last_out;
} ov_actual;

static __thread ov_actual* t_actual;

static void actual_flush(fz_context* ctx, pdf_processor* proc, ov_actual* a) {
    if (a->ET) a->ET(ctx, proc);
    fz_drop_text(ctx, a->last_in);
    fz_drop_text(ctx, a->last_out);
    a->last_in = a->last_out = NULL;
}

/* The characters no glyph took, with the last glyph that took any (invisible text, which the
   text device reads as any other). */
static void actual_rest(fz_context* ctx, ov_actual* a) {
    if (a->pos >= a->n_text || !a->last_font || !a->saved.ignore_text) return;
    fz_text* rest = fz_new_text(ctx);
    fz_try(ctx) {
        for (int k = a->pos; k < a->n_text; ++k)
            fz_show_glyph(ctx, rest, a->last_font, a->last_trm, -1, a->text[k], a->last_wmode, 0, FZ_BIDI_NEUTRAL,
                          FZ_LANG_UNSET);
        a->pos = a->n_text;
        a->saved.ignore_text(ctx, a->dev, rest, a->last_ctm);
    }
    fz_always(ctx) fz_drop_text(ctx, rest);
    fz_catch(ctx) fz_rethrow(ctx);
}

static void actual_end(fz_context* ctx, ov_actual* a) {
    fz_drop_font(ctx, a->last_font);
    a->last_font = NULL;
    fz_free(ctx, a->text);
    a->text = NULL;
    a->n_text = a->pos = 0;
    a->actual_depth = 0;
}

static void a_BMC(fz_context* ctx, pdf_processor* proc, const char* tag) {
    ov_actual* a = t_actual;
    if (a->BMC) a->BMC(ctx, proc, tag);
    a->depth++;
}

static void a_BDC(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
    ov_actual* a = t_actual;
    if (a->BDC) a->BDC(ctx, proc, tag, raw, cooked);
    a->depth++;
    if (a->actual_depth) return; /* inside another: the outer one stands for all */
    pdf_obj* actual = pdf_dict_get(ctx, cooked, PDF_NAME(ActualText));
    if (!pdf_is_string(ctx, actual)) return;
    actual_flush(ctx, proc, a);
    const char* s = pdf_to_text_string(ctx, actual);
    const size_t len = strlen(s);
    int* text = len ? (int*)fz_malloc(ctx, sizeof(int) * len) : NULL;
    int n = 0;
    for (size_t i = 0; i < len;) {
        int c = 0;
        i += (size_t)fz_chartorune(&c, s + i);
        text[n++] = c;
    }
    actual_end(ctx, a);
    a->text = text;
    a->n_text = n;
    a->actual_depth = a->depth;
}

static void a_EMC(fz_context* ctx, pdf_processor* proc) {
    ov_actual* a = t_actual;
    if (a->depth > 0 && a->depth == a->actual_depth) {
        actual_flush(ctx, proc, a);
        actual_rest(ctx, a);
        actual_end(ctx, a);
    }
    if (a->depth > 0) a->depth--;
    if (a->EMC) a->EMC(ctx, proc);
}

/* The glyphs of a text object, each with the characters that follow it without a glyph. */
typedef struct {
    const fz_text_span* span;
    int item;  /* its item */
    int n;     /* its characters: that item's and those of the glyphless items after it */
} ov_glyph_ref;

/* The text the device gets: inside ActualText, `in` with its characters replaced. */
static const fz_text* actual_text(fz_context* ctx, const fz_text* in, fz_matrix ctm) {
    ov_actual* a = t_actual;
    if (!a || !a->actual_depth || !in) return in;
    if (in == a->last_in) return a->last_out;
    int m = 0;
    for (const fz_text_span* span = in->head; span; span = span->next)
        for (int i = 0; i < span->len; ++i) m += span->items[i].gid >= 0;
    ov_glyph_ref* g = m ? (ov_glyph_ref*)fz_malloc(ctx, sizeof *g * (size_t)m) : NULL;
    int k = 0;
    for (const fz_text_span* span = in->head; span; span = span->next)
        for (int i = 0; i < span->len; ++i) {
            if (span->items[i].gid >= 0) {
                g[k].span = span;
                g[k].item = i;
                g[k++].n = 1;
            } else if (k > 0 && g[k - 1].span == span) {
                g[k - 1].n++;
            }
        }
    fz_text* out = NULL;
    fz_var(out);
    fz_try(ctx) {
        out = fz_new_text(ctx);
        for (k = 0; k < m; ++k) {
            const fz_text_span* span = g[k].span;
            const fz_text_item* it = &span->items[g[k].item];
            fz_matrix trm = span->trm;
            trm.e = it->x;
            trm.f = it->y;
            /* What the glyph takes: its own characters where they come next, else the next one. */
            int own = g[k].n <= a->n_text - a->pos;
            for (int j = 0; own && j < g[k].n; ++j) own = span->items[g[k].item + j].ucs == a->text[a->pos + j];
            const int take = own ? g[k].n : a->pos < a->n_text ? 1 : 0;
            for (int j = 0; j < take; ++j)
                fz_show_glyph(ctx, out, span->font, trm, j == 0 ? it->gid : -1, a->text[a->pos + j], span->wmode,
                              span->bidi_level, (fz_bidi_direction)span->markup_dir,
                              (fz_text_language)span->language);
            if (!take)
                fz_show_glyph(ctx, out, span->font, trm, it->gid, -1, span->wmode, span->bidi_level,
                              (fz_bidi_direction)span->markup_dir, (fz_text_language)span->language);
            a->pos += take;
            if (take) {
                fz_drop_font(ctx, a->last_font);
                a->last_font = fz_keep_font(ctx, span->font);
                a->last_trm = trm;
                a->last_ctm = ctm;
                a->last_wmode = span->wmode;
            }
        }
    }
    fz_always(ctx) fz_free(ctx, g);
    fz_catch(ctx) {
        fz_drop_text(ctx, out);
        fz_rethrow(ctx);
    }
    fz_drop_text(ctx, a->last_in);
    fz_drop_text(ctx, a->last_out);
    a->last_in = fz_keep_text(ctx, in);
    a->last_out = out;
    return out;
}

static void a_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                        const float* color, float alpha, fz_color_params cp) {
    if (t_actual->saved.fill_text)
        t_actual->saved.fill_text(ctx, dev, actual_text(ctx, text, ctm), ctm, cs, color, alpha, cp);
}
static void a_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st,
                          fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    if (t_actual->saved.stroke_text)
        t_actual->saved.stroke_text(ctx, dev, actual_text(ctx, text, ctm), st, ctm, cs, color, alpha, cp);
}
static void a_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    if (t_actual->saved.clip_text) t_actual->saved.clip_text(ctx, dev, actual_text(ctx, text, ctm), ctm, scissor);
}
static void a_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st,
                               fz_matrix ctm, fz_rect scissor) {
    if (t_actual->saved.clip_stroke_text)
        t_actual->saved.clip_stroke_text(ctx, dev, actual_text(ctx, text, ctm), st, ctm, scissor);
}
static void a_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    if (t_actual->saved.ignore_text) t_actual->saved.ignore_text(ctx, dev, actual_text(ctx, text, ctm), ctm);
}

/* The page's content through MuPDF's interpreter, as fz_run_page_contents runs it (the page's
   transform; its transparency group and colour spaces change no text), with ActualText. */
static void run_contents_with_actual_text(fz_context* ctx, ov_page* p, fz_device* dev, fz_cookie* cookie) {
    ov_actual a;
    memset(&a, 0, sizeof a);
    a.dev = dev;
    a.saved = *dev;
    dev->fill_text = a_fill_text;
    dev->stroke_text = a_stroke_text;
    dev->clip_text = a_clip_text;
    dev->clip_stroke_text = a_clip_stroke_text;
    dev->ignore_text = a_ignore_text;
    pdf_processor* proc = NULL;
    fz_var(proc);
    t_actual = &a;
    fz_try(ctx) {
        fz_rect media;
        fz_matrix ctm;
        pdf_page_transform(ctx, p->page, &media, &ctm);
        proc = pdf_new_run_processor(ctx, dev, ctm, "View", NULL, NULL, cookie);
        a.BMC = proc->op_BMC;
        a.BDC = proc->op_BDC;
        a.EMC = proc->op_EMC;
        a.ET = proc->op_ET;
        proc->op_BMC = a_BMC;
        proc->op_BDC = a_BDC;
        proc->op_EMC = a_EMC;
        pdf_obj* contents = pdf_page_contents(ctx, p->page);
        if (contents)
            pdf_process_contents(ctx, proc, p->doc->pdf, pdf_page_resources(ctx, p->page), contents, cookie);
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx) {
        /* A stream broken off leaves the processor open: closed here, what it held is kept. */
        fz_try(ctx) pdf_close_processor(ctx, proc);
        fz_catch(ctx) {}
        pdf_drop_processor(ctx, proc);
        fz_drop_text(ctx, a.last_in);
        fz_drop_text(ctx, a.last_out);
        actual_end(ctx, &a);
        t_actual = NULL;
        dev->fill_text = a.saved.fill_text;
        dev->stroke_text = a.saved.stroke_text;
        dev->clip_text = a.saved.clip_text;
        dev->clip_stroke_text = a.saved.clip_stroke_text;
        dev->ignore_text = a.saved.ignore_text;
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

/* What the interpreter made of the page's content (or, with `annots`, of what its
   annotations and form fields show) through the structured-text device; NULL when the page
   failed or its run stopped early. Content that breaks off at damage gives what came before
   it, with `damaged` set. */
static fz_stext_page* interpreted_stext(fz_context* ctx, ov_page* p, int annots, int* damaged) {
    fz_stext_page* st = NULL;
    fz_device* dev = NULL;
    int ok = 1;
    ov_run run;
    ov_run_begin(&run);
    fz_var(st);
    fz_var(dev);
    fz_try(ctx) {
        fz_stext_options opts;
        memset(&opts, 0, sizeof opts);
        st = fz_new_stext_page(ctx, fz_bound_page(ctx, (fz_page*)p->page));
        dev = fz_new_stext_device(ctx, st, &opts);
        ov_run_watch_device(&run, dev);
        fz_try(ctx) {
            if (annots) {
                fz_run_page_annots(ctx, (fz_page*)p->page, dev, fz_identity, &run.cookie);
                fz_run_page_widgets(ctx, (fz_page*)p->page, dev, fz_identity, &run.cookie);
            } else {
                run_contents_with_actual_text(ctx, p, dev, &run.cookie);
            }
        }
        fz_catch(ctx) {
            if (fz_caught(ctx) == FZ_ERROR_ABORT || fz_caught(ctx) == FZ_ERROR_MEMORY || run.cookie.abort)
                fz_rethrow(ctx);
            *damaged = 1;
        }
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) fz_drop_device(ctx, dev);
    fz_catch(ctx) ok = 0;
    /* Text of a page stopped half way would be taken for the whole. */
    if (ov_run_end(&run) != OVISTO_ABORT_NONE) ok = 0;
    if (!ok) {
        fz_drop_stext_page(ctx, st);
        return NULL;
    }
    return st;
}

/* The characters read straight from the content: 1 done, 0 for the interpreter, -1 failed. */
static int direct_chars(fz_context* ctx, ov_page* p, ov_text_chars* out) {
    ov_run run;
    ov_run_begin(&run);
    const int done = ov_text_direct(ctx, p, &run, out);
    if (ov_run_end(&run) != OVISTO_ABORT_NONE) return -1;
    return done ? 1 : 0;
}

/* What the annotations show read straight: 1 done, 0 for the interpreter, -1 failed. */
static int direct_annotation_chars(fz_context* ctx, ov_page* p, ov_text_chars* out) {
    ov_run run;
    ov_run_begin(&run);
    const int done = ov_text_direct_annotations(ctx, p, &run, out);
    if (ov_run_end(&run) != OVISTO_ABORT_NONE) return -1;
    return done ? 1 : 0;
}

/* --- right-to-left lines */

static int strong_rtl(int c) {
    /* The blocks of the scripts written right to left, before asking ICU. */
    if (c < 0x590 || (c > 0x8FF && c < 0xFB1D) || (c > 0xFEFF && c < 0x10800) || (c > 0x10FFF && c < 0x1E800) ||
        c > 0x1EFFF)
        return c == 0x200F;
    const UCharDirection d = u_charDirection((UChar32)c);
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

/* The structured-text device puts no space between right-to-left words it reads (it only
   measures the gaps of text going right), so a line of them reads as one word unless each
   space is drawn. Where the device read right-to-left text, a gap wider than its space
   distance between two glyphs is a space, as it would be in text going right. */
static int rtl_gap(const fz_stext_char* a, const fz_stext_char* b, fz_point dir, fz_rect* space) {
    if (a->c == ' ' || b->c == ' ') return 0;
    const float a0 = a->quad.ll.x * dir.x + a->quad.ll.y * dir.y, a1 = a->quad.lr.x * dir.x + a->quad.lr.y * dir.y;
    const float b0 = b->quad.ll.x * dir.x + b->quad.ll.y * dir.y, b1 = b->quad.lr.x * dir.x + b->quad.lr.y * dir.y;
    if (a1 - a0 <= 0 || b1 - b0 <= 0) return 0; /* marks and other glyphs without an advance */
    const float forward = b0 - a1, backward = a0 - b1;
    const float gap = forward > backward ? forward : backward;
    const float size = a->size > b->size ? a->size : b->size;
    /* A jump further than a space is the drawing going back and forth, not a gap. */
    if (!(gap > size * 0.15f) || gap > size * 0.8f) return 0;
    const fz_rect ab = fz_rect_from_quad(a->quad), bb = fz_rect_from_quad(b->quad);
    if (forward > backward)
        *space = fz_make_rect(ab.x1, fz_min(ab.y0, bb.y0), bb.x0, fz_max(ab.y1, bb.y1));
    else
        *space = fz_make_rect(bb.x1, fz_min(ab.y0, bb.y0), ab.x0, fz_max(ab.y1, bb.y1));
    if (space->x1 < space->x0) {
        const float x = space->x0;
        space->x0 = space->x1;
        space->x1 = x;
    }
    return 1;
}

/* The direction the device keeps from character to character (strong letters set it,
   others keep it). */
static int device_direction(int c, int current) {
    if (c < 0x80) return (c | 32) >= 'a' && (c | 32) <= 'z' ? 1 : current;
    switch (u_charDirection((UChar32)c)) {
    case U_LEFT_TO_RIGHT: return 1;
    case U_RIGHT_TO_LEFT: case U_RIGHT_TO_LEFT_ARABIC: return -1;
    default: return current;
    }
}

/* Appends the lines of a structured-text page to the text page's characters. */
static int append_stext(ov_textpage* t, int* cap, int* line_no, fz_stext_page* st, const ov_metrics* metrics,
                        int n_metrics) {
    int ok = 1, last_metrics = -1, dir = 1;
    for (fz_stext_block* b = st->first_block; b && ok; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l && ok; l = l->next) {
            if (!l->first_char) continue;
            if (t->n > 0) {
                ok = push_char(t, cap, '\r', -1, fz_empty_rect) && push_char(t, cap, '\n', -1, fz_empty_rect);
            }
            const fz_stext_char* prev = NULL;
            for (fz_stext_char* ch = l->first_char; ch && ok; ch = ch->next) {
                dir = device_direction(ch->c, dir);
                if (dir < 0) t->rtl = 1;
                fz_rect space;
                if (prev && dir < 0 && rtl_gap(prev, ch, l->dir, &space)) ok = push_char(t, cap, ' ', *line_no, space);
                if (ok)
                    ok = push_char(t, cap, ch->c, *line_no,
                                   char_box(l->dir, ch->quad, ch->origin, ch->size, ch->font, metrics, n_metrics,
                                            &last_metrics));
                prev = ch;
            }
            ++*line_no;
        }
    }
    return ok;
}

static int is_mark(int c) {
    return c >= 0x300 && (u_charType((UChar32)c) == U_NON_SPACING_MARK || u_charType((UChar32)c) == U_ENCLOSING_MARK);
}

/* One line's characters, which lie left to right where they are drawn, into reading order:
   the bidirectional algorithm's reordering of that visual order (for text without explicit
   embeddings, its own inverse), with marks after their letters. `rtl` is the paragraph direction. */
static int order_line(ov_char* line, int n, int rtl, ov_char* scratch) {
    /* Left to right: a character goes before one drawn earlier only when it lies wholly to
       its left (glyphs drawn over each other keep their drawing order). */
    for (int i = 1; i < n; ++i) {
        const ov_char c = line[i];
        const float x = (c.box.x0 + c.box.x1) / 2;
        int j = i - 1;
        while (j >= 0 && line[j].box.x0 > x) {
            line[j + 1] = line[j];
            --j;
        }
        line[j + 1] = c;
    }
    int units = 0;
    for (int i = 0; i < n; ++i) units += line[i].c >= 0x10000 ? 2 : 1;
    UChar* u = (UChar*)malloc(sizeof(UChar) * (size_t)units);
    int* owner = (int*)malloc(sizeof(int) * (size_t)units);
    int32_t* map = (int32_t*)malloc(sizeof(int32_t) * (size_t)units);
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(units, 0, &err);
    int ok = u && owner && map && bidi && U_SUCCESS(err);
    if (ok) {
        int k = 0;
        for (int i = 0; i < n; ++i) {
            int c = line[i].c;
            if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
            if (c >= 0x10000) {
                u[k] = (UChar)(0xD800 + ((c - 0x10000) >> 10));
                owner[k++] = i;
                u[k] = (UChar)(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                u[k] = (UChar)c;
            }
            owner[k++] = i;
        }
        ubidi_setPara(bidi, u, units, rtl ? 1 : 0, NULL, &err);
        ubidi_getVisualMap(bidi, map, &err);
        ok = U_SUCCESS(err);
    }
    if (ok) {
        int out = 0, last = -1;
        for (int v = 0; v < units; ++v) {
            const int i = owner[map[v]];
            if (i == last) continue; /* the other half of a surrogate pair */
            last = i;
            scratch[out] = line[i];
            /* `map` is read no more at `out` and before: it keeps whether each went out reversed.
               Brackets keep their characters: writers map a mirrored glyph to the character
               it stands for. */
            map[out] = ubidi_getLevelAt(bidi, map[v]) & 1;
            ++out;
        }
        /* A reversed run puts a letter's marks before it. */
        for (int i = 0; i < out;) {
            int j = i;
            while (j < out && map[j] && is_mark(scratch[j].c)) ++j;
            if (j > i && j < out && map[j]) {
                const ov_char base = scratch[j];
                memmove(&scratch[i + 1], &scratch[i], sizeof(ov_char) * (size_t)(j - i));
                scratch[i] = base;
            }
            i = j + 1;
        }
        memcpy(line, scratch, sizeof(ov_char) * (size_t)out);
    }
    if (bidi) ubidi_close(bidi);
    free(u);
    free(owner);
    free(map);
    return ok;
}

/* Every line that holds right-to-left letters, in reading order. The paragraph direction is
   right to left for a line without letters going right, else the page's: right to left when
   most of its letters are. */
static void order_right_to_left(ov_textpage* t) {
    if (!t->rtl) return;
    int rtl = 0, ltr = 0;
    for (int i = 0; i < t->n; ++i) {
        const int c = t->chars[i].c;
        if (c < 0x590) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7)) ++ltr;
        } else if (strong_rtl(c)) {
            ++rtl;
        } else if (u_charDirection((UChar32)c) == U_LEFT_TO_RIGHT) {
            ++ltr;
        }
    }
    if (!rtl) return;
    ov_char* scratch = (ov_char*)malloc(sizeof(ov_char) * (size_t)t->n);
    if (!scratch) return;
    for (int i = 0; i < t->n;) {
        if (t->chars[i].line < 0) {
            ++i;
            continue;
        }
        int j = i, has_rtl = 0, has_ltr = 0;
        for (; j < t->n && t->chars[j].line == t->chars[i].line; ++j) {
            const int c = t->chars[j].c;
            if (strong_rtl(c)) has_rtl = 1;
            else if (!has_ltr && c > ' ' && u_charDirection((UChar32)c) == U_LEFT_TO_RIGHT) has_ltr = 1;
        }
        if (has_rtl) order_line(&t->chars[i], j - i, has_ltr ? rtl > ltr : 1, scratch);
        i = j;
    }
    free(scratch);
}

/* --- pieces of one line drawn apart

   Writers draw a line's glyphs of a fallback face (symbols, emoji, letters the main face
   lacks) after the rest of the line, so the structured-text device makes them lines of their
   own, away from where they stand. A later line on the same baseline band whose glyphs fall
   in the gaps of an earlier line, or just beside it, joins that line in the order of their
   places; the space the device saw in a gap the piece fills goes. */

typedef struct {
    int start, end;  /* its characters */
    float x0, x1;    /* its glyphs' horizontal extent (of every character if all are spaces) */
    float yc, h;     /* the centre and height of its band */
    int root;        /* the line it joins (itself for none) */
} ov_line_span;

static int glyphs_overlap(const ov_char* a, int na, const ov_char* b, int nb) {
    for (int i = 0; i < na; ++i) {
        if (a[i].c == ' ') continue;
        const float aw = a[i].box.x1 - a[i].box.x0;
        for (int j = 0; j < nb; ++j) {
            if (b[j].c == ' ') continue;
            const float bw = b[j].box.x1 - b[j].box.x0;
            const float o = fz_min(a[i].box.x1, b[j].box.x1) - fz_max(a[i].box.x0, b[j].box.x0);
            if (o > 0.3f * fz_min(aw, bw) && o > 0.01f) return 1;
        }
    }
    return 0;
}

/* Whether a space of one piece lies where another piece draws a glyph. */
static int space_covered(const ov_char* sp, const ov_char* all, const int* piece, int n, int own) {
    const float cx = (sp->box.x0 + sp->box.x1) / 2;
    for (int i = 0; i < n; ++i)
        if (piece[i] != own && all[i].c != ' ' && all[i].box.x0 <= cx && cx <= all[i].box.x1) return 1;
    return 0;
}

#define OV_MERGE_MAX_LINES 2000

typedef struct {
    float yc;
    int line;
} ov_band_key;

static int compare_band_keys(const void* a, const void* b) {
    const ov_band_key* x = (const ov_band_key*)a;
    const ov_band_key* y = (const ov_band_key*)b;
    if (x->yc != y->yc) return x->yc < y->yc ? -1 : 1;
    return x->line - y->line;
}

static void join_split_lines(fz_context* ctx, ov_textpage* t, int* cap) {
    /* Lines are numbered in order from 0: the last one's number says how many at most. */
    int n_lines = 0;
    for (int i = t->n - 1; i >= 0 && !n_lines; --i)
        if (t->chars[i].line >= 0) n_lines = t->chars[i].line + 1;
    if (n_lines < 2 || n_lines > OV_MERGE_MAX_LINES) return;
    ov_line_span* ls = (ov_line_span*)malloc(sizeof *ls * (size_t)n_lines);
    if (!ls) return;
    int k = 0;
    for (int i = 0; i < t->n && k < n_lines;) {
        if (t->chars[i].line < 0) {
            ++i;
            continue;
        }
        const int line = t->chars[i].line;
        int j = i + 1;
        while (j < t->n && t->chars[j].line == line) ++j;
        /* Its band from its ends (a line's glyphs share a baseline); its extent is worked out
           only for a line that shares its band. */
        const fz_rect a = t->chars[i].box, b = t->chars[j - 1].box;
        const float y0 = fz_min(a.y0, b.y0), y1 = fz_max(a.y1, b.y1);
        ls[k].start = i;
        ls[k].end = j;
        ls[k].x0 = ls[k].x1 = 0;
        ls[k].yc = (y0 + y1) / 2;
        ls[k].h = y1 - y0;
        ls[k].root = k;
        ++k;
        i = j;
    }
    /* Lines only join lines of their band: the bands first, from the lines in the order of
       their centres (most pages have no two lines in one band, and end here). */
    ov_band_key* keys = (ov_band_key*)malloc(sizeof *keys * (size_t)k);
    int* band_of = (int*)malloc(sizeof(int) * (size_t)k);
    if (!keys || !band_of) {
        free(keys);
        free(band_of);
        free(ls);
        return;
    }
    for (int i = 0; i < k; ++i) {
        keys[i].yc = isfinite(ls[i].yc) && ls[i].h > 0 ? ls[i].yc : FLT_MAX;
        keys[i].line = i;
    }
    qsort(keys, (size_t)k, sizeof *keys, compare_band_keys);
    int bands = 0, shared = 0;
    for (int i = 0; i < k; ++i) {
        const ov_line_span* cur = &ls[keys[i].line];
        if (i > 0) {
            const ov_line_span* prev = &ls[keys[i - 1].line];
            if (keys[i].yc != FLT_MAX && keys[i - 1].yc != FLT_MAX &&
                keys[i].yc - keys[i - 1].yc < 0.25f * fz_min(prev->h, cur->h)) {
                band_of[keys[i].line] = bands - 1;
                shared = 1;
                continue;
            }
        }
        band_of[keys[i].line] = bands++;
    }
    /* Each band's lines in drawing order: `keys` again, sorted by band, then line. */
    for (int i = 0; i < k; ++i) {
        keys[i].yc = (float)band_of[i];
        keys[i].line = i;
    }
    if (shared) qsort(keys, (size_t)k, sizeof *keys, compare_band_keys);
    int* first_of_band = (int*)malloc(sizeof(int) * (size_t)(bands + 1));
    int* at = (int*)malloc(sizeof(int) * (size_t)k); /* where each line is in `keys` */
    if (!shared || !first_of_band || !at) {
        free(first_of_band);
        free(at);
        free(keys);
        free(band_of);
        free(ls);
        return;
    }
    for (int i = 0; i < k; ++i) at[keys[i].line] = i;
    for (int i = k - 1; i >= 0; --i) first_of_band[band_of[keys[i].line]] = i;
    for (int i = 0; i < k; ++i) {
        const int line = keys[i].line;
        const int alone = (i == 0 || band_of[keys[i - 1].line] != band_of[line]) &&
                          (i + 1 == k || band_of[keys[i + 1].line] != band_of[line]);
        if (alone) continue;
        float x0 = FLT_MAX, x1 = -FLT_MAX, ax0 = FLT_MAX, ax1 = -FLT_MAX;
        for (int c = ls[line].start; c < ls[line].end; ++c) {
            const fz_rect box = t->chars[c].box;
            if (t->chars[c].c != ' ') {
                x0 = fz_min(x0, box.x0);
                x1 = fz_max(x1, box.x1);
            }
            ax0 = fz_min(ax0, box.x0);
            ax1 = fz_max(ax1, box.x1);
        }
        ls[line].x0 = x0 <= x1 ? x0 : ax0;
        ls[line].x1 = x0 <= x1 ? x1 : ax1;
    }
    /* Pieces join in passes: two lines each joined by a piece between them join next. */
    int joined = 0;
    for (int pass = 0, more = 1; more && pass < 8; ++pass) {
        more = 0;
        for (int j = 1; j < k; ++j) {
            if (ls[j].root != j || !(ls[j].h > 0) || !isfinite(ls[j].yc)) continue;
            for (int e = first_of_band[band_of[j]]; e < at[j]; ++e) {
                const int i = keys[e].line;
                if (ls[i].root != i || !(ls[i].h > 0)) continue;
                const float h = fz_min(ls[i].h, ls[j].h);
                if (!(fabsf(ls[i].yc - ls[j].yc) < 0.25f * h)) continue;
                const float g = 0.6f * h;
                if (ls[j].x0 > ls[i].x1 + g || ls[j].x1 < ls[i].x0 - g) continue;
                /* Not over the glyphs of the line or of the pieces either has taken. */
                int clash = 0;
                for (int x = i; x < k && !clash; ++x) {
                    if (ls[x].root != i) continue;
                    for (int y = j; y < k && !clash; ++y)
                        if (ls[y].root == j)
                            clash = glyphs_overlap(&t->chars[ls[x].start], ls[x].end - ls[x].start,
                                                   &t->chars[ls[y].start], ls[y].end - ls[y].start);
                }
                if (clash) continue;
                for (int y = j; y < k; ++y)
                    if (ls[y].root == j) ls[y].root = i;
                ls[i].x0 = fz_min(ls[i].x0, ls[j].x0);
                ls[i].x1 = fz_max(ls[i].x1, ls[j].x1);
                joined = more = 1;
                break;
            }
        }
    }
    free(first_of_band);
    free(at);
    free(keys);
    free(band_of);
    if (!joined) {
        free(ls);
        return;
    }
    /* Each character may get a space before it. */
    ov_char* out = (ov_char*)malloc(sizeof(ov_char) * 2 * (size_t)t->n);
    ov_char* line = (ov_char*)malloc(sizeof(ov_char) * (size_t)t->n);
    int* piece = (int*)malloc(sizeof(int) * (size_t)t->n);
    if (!out || !line || !piece) {
        free(out);
        free(line);
        free(piece);
        free(ls);
        return;
    }
    int n = 0, line_no = 0;
    for (int i = 0; i < k; ++i) {
        if (ls[i].root != i) continue;
        int m = 0, pieces = 0;
        for (int j = i; j < k; ++j) {
            if (ls[j].root != i) continue;
            for (int c = ls[j].start; c < ls[j].end; ++c) {
                line[m] = t->chars[c];
                piece[m++] = j;
            }
            ++pieces;
        }
        if (n > 0) {
            out[n++] = (ov_char){'\r', -1, fz_empty_rect};
            out[n++] = (ov_char){'\n', -1, fz_empty_rect};
        }
        if (pieces > 1) {
            /* The places' order, stable; a space under another piece's glyph goes, and so does
               a space next to another. */
            for (int a = 1; a < m; ++a) {
                const ov_char c = line[a];
                const int pc = piece[a];
                const float x = (c.box.x0 + c.box.x1) / 2;
                int b = a - 1;
                while (b >= 0 && (line[b].box.x0 + line[b].box.x1) / 2 > x) {
                    line[b + 1] = line[b];
                    piece[b + 1] = piece[b];
                    --b;
                }
                line[b + 1] = c;
                piece[b + 1] = pc;
            }
            int kept = 0;
            for (int a = 0; a < m; ++a) {
                if (line[a].c == ' ' && (space_covered(&line[a], line, piece, m, piece[a]) ||
                                         (kept > 0 && line[kept - 1].c == ' ')))
                    continue;
                line[kept] = line[a];
                piece[kept++] = piece[a];
            }
            m = kept;
        }
        for (int a = 0; a < m; ++a) {
            /* Two pieces apart by more than the device's space distance have a space between. */
            if (a > 0 && piece[a] != piece[a - 1] && line[a].c != ' ' && line[a - 1].c != ' ') {
                const fz_rect l = line[a - 1].box, r = line[a].box;
                const float size = fz_min(l.y1 - l.y0, r.y1 - r.y0);
                if (r.x0 - l.x1 > 0.15f * size) out[n++] = (ov_char){' ', line_no, fz_make_rect(l.x1, l.y0, r.x0, l.y1)};
            }
            out[n] = line[a];
            out[n++].line = line_no;
        }
        ++line_no;
    }
    /* The joined text takes the place of the old, in memory of this file's own. */
    if (t->chars_from_mupdf) fz_free(ctx, t->chars);
    else free(t->chars);
    t->chars = out;
    t->chars_from_mupdf = 0;
    *cap = 2 * t->n;
    t->n = n;
    free(line);
    free(piece);
    free(ls);
}

/* The characters in memory of this file's own (malloc), so more can be added. */
static int own_chars(fz_context* ctx, ov_textpage* t, int* cap) {
    if (!t->chars_from_mupdf) return 1;
    ov_char* copy = (ov_char*)malloc(sizeof(ov_char) * (size_t)(t->n > 0 ? t->n : 1));
    if (!copy) return 0;
    if (t->n) memcpy(copy, t->chars, sizeof(ov_char) * (size_t)t->n);
    fz_free(ctx, t->chars);
    t->chars = copy;
    t->chars_from_mupdf = 0;
    *cap = t->n > 0 ? t->n : 1;
    return 1;
}

/* Whether any annotation or form field of the page may show text. */
static int has_annotations(ov_page* p) {
    return p->page && (p->page->annots || p->page->widgets);
}

static FPDF_TEXTPAGE load_text_page(FPDF_PAGE handle, int allow_direct) {
    ov_page* p = (ov_page*)handle;
    fz_context* ctx = ov_ctx();
    if (!p || !ctx || !p->page) return NULL;
    ov_textpage* t = (ov_textpage*)calloc(1, sizeof *t);
    if (!t) return NULL;
    t->user_to_page = p->user_to_page;
    t->page_to_user = fz_invert_matrix(p->user_to_page);
    /* The fonts' metrics first: the characters read straight are boxed as they come. */
    ov_metrics* metrics = NULL;
    const int n_metrics = page_metrics(ctx, p, &metrics);
    ov_text_chars chars;
    memset(&chars, 0, sizeof chars);
    chars.metrics = metrics;
    chars.n_metrics = n_metrics;
    fz_stext_page* st = NULL;
    ov_stream_watch_begin(ctx);
    int direct = allow_direct ? direct_chars(ctx, p, &chars) : 0;
    if (direct == 0) {
        ov_text_chars_free(ctx, &chars);
        st = interpreted_stext(ctx, p, 0, &t->damaged);
    }
    if (ov_stream_watch_end(ctx)) t->damaged = 1;
    /* What the annotations show, read apart: it follows the content's text. */
    fz_stext_page* annots = NULL;
    int annots_failed = 0;
    ov_text_chars annot_chars;
    memset(&annot_chars, 0, sizeof annot_chars);
    if ((direct > 0 || st) && has_annotations(p)) {
        fz_try(ctx) ov_load_annotation_fonts(ctx, p);
        fz_catch(ctx) {} /* the interpreter meets the same and says it */
        const int annots_direct = allow_direct ? direct_annotation_chars(ctx, p, &annot_chars) : 0;
        if (annots_direct == 0) {
            ov_text_chars_free(ctx, &annot_chars);
            int annots_damaged = 0;
            annots = interpreted_stext(ctx, p, 1, &annots_damaged);
            annots_failed = !annots;
        } else {
            annots_failed = annots_direct < 0;
        }
    }
    if (direct < 0 || (direct == 0 && !st) || annots_failed) {
        ov_text_chars_free(ctx, &annot_chars);
        ov_text_chars_free(ctx, &chars);
        fz_drop_stext_page(ctx, st);
        free_metrics(ctx, metrics, n_metrics);
        free(t);
        ov_set_error(FPDF_ERR_PAGE);
        return NULL;
    }
    t->direct = direct;
    t->rtl = chars.rtl;
    int ok = 1;
    int cap = 0, line_no = 0;
    if (direct) {
        /* The reader made the text page's characters: the text page takes them over, cut to
           their length. */
        if (chars.n > 0) {
            ov_char* kept = NULL;
            fz_try(ctx) kept = (ov_char*)fz_realloc(ctx, chars.chars, sizeof(ov_char) * (size_t)chars.n);
            fz_catch(ctx) kept = NULL;
            if (kept) {
                t->chars = kept;
                t->n = chars.n;
                t->chars_from_mupdf = 1;
                chars.chars = NULL;
                join_split_lines(ctx, t, &cap);
                line_no = t->chars[t->n - 1].line + 1;
            } else {
                ok = 0;
            }
        }
        ov_text_chars_free(ctx, &chars);
    } else {
        ok = append_stext(t, &cap, &line_no, st, metrics, n_metrics);
        fz_drop_stext_page(ctx, st);
        if (ok) {
            join_split_lines(ctx, t, &cap);
            line_no = t->n > 0 ? t->chars[t->n - 1].line + 1 : 0;
        }
    }
    if (annots) {
        if (ok && annots->first_block) ok = own_chars(ctx, t, &cap) && append_stext(t, &cap, &line_no, annots, NULL, 0);
        fz_drop_stext_page(ctx, annots);
    } else if (annot_chars.n > 0) {
        /* Their lines after the content's, numbered on from them. */
        if (ok) ok = own_chars(ctx, t, &cap);
        if (ok && t->n > 0)
            ok = push_char(t, &cap, '\r', -1, fz_empty_rect) && push_char(t, &cap, '\n', -1, fz_empty_rect);
        for (int i = 0; ok && i < annot_chars.n; ++i) {
            const ov_char* c = &annot_chars.chars[i];
            ok = push_char(t, &cap, c->c, c->line < 0 ? -1 : c->line + line_no, c->box);
        }
        if (annot_chars.rtl) t->rtl = 1;
    }
    ov_text_chars_free(ctx, &annot_chars);
    free_metrics(ctx, metrics, n_metrics);
    if (ok) order_right_to_left(t);
    if (!ok) {
        free_chars(t);
        free(t);
        ov_set_error(FPDF_ERR_UNKNOWN);
        return NULL;
    }
    find_centres(t);
    return (FPDF_TEXTPAGE)t;
}

FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page) { return load_text_page(page, 1); }

FPDF_TEXTPAGE OVISTO_TextLoadPageInterpreted(FPDF_PAGE page) { return load_text_page(page, 0); }

int OVISTO_TextPageDirect(FPDF_TEXTPAGE handle) {
    ov_textpage* t = (ov_textpage*)handle;
    return t ? t->direct : 0;
}

int OVISTO_TextPageDamaged(FPDF_TEXTPAGE handle) {
    ov_textpage* t = (ov_textpage*)handle;
    return t ? t->damaged : 0;
}

void FPDFText_ClosePage(FPDF_TEXTPAGE handle) {
    ov_textpage* t = (ov_textpage*)handle;
    if (!t) return;
    free_chars(t);
    free(t->rects);
    free(t);
}

int FPDFText_CountChars(FPDF_TEXTPAGE handle) {
    ov_textpage* t = (ov_textpage*)handle;
    return t ? t->n : -1;
}

static int utf16_units(int c) { return c >= 0x10000 ? 2 : 1; }

static int put_utf16(unsigned short* out, int at, int cap, int c);

static void find_centres(ov_textpage* t) {
    fz_rect r = fz_make_rect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    int units = 0, last_line = -2, known = 1;
    for (int i = 0; i < t->n; ++i) {
        const ov_char* ch = &t->chars[i];
        if (ch->line < 0) continue;
        const float cx = (ch->box.x0 + ch->box.x1) / 2, cy = (ch->box.y0 + ch->box.y1) / 2;
        if (isnan(cx) || isnan(cy)) known = 0;
        if (cx < r.x0) r.x0 = cx;
        if (cx > r.x1) r.x1 = cx;
        if (cy < r.y0) r.y0 = cy;
        if (cy > r.y1) r.y1 = cy;
        if (last_line != -2 && ch->line != last_line) units += 2;
        last_line = ch->line;
        units += put_utf16(NULL, 0, 0, ch->c);
    }
    t->centres = r;
    t->all_units = units;
    t->centres_known = known;
}

static int put_utf16(unsigned short* out, int at, int cap, int c) {
    if (c >= 0x10000 && c <= 0x10FFFF) {
        if (out && at + 1 < cap) {
            c -= 0x10000;
            out[at] = (unsigned short)(0xD800 + (c >> 10));
            out[at + 1] = (unsigned short)(0xDC00 + (c & 0x3FF));
        }
        return 2;
    }
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (out && at < cap) out[at] = (unsigned short)c;
    return 1;
}

int FPDFText_GetBoundedText(FPDF_TEXTPAGE handle, double left, double top, double right, double bottom,
                            unsigned short* buffer, int buflen) {
    ov_textpage* t = (ov_textpage*)handle;
    if (!t) return 0;
    fz_rect user = fz_make_rect((float)(left < right ? left : right), (float)(bottom < top ? bottom : top),
                                (float)(left < right ? right : left), (float)(bottom < top ? top : bottom));
    fz_rect area = fz_transform_rect(user, t->user_to_page);
    int cap = (buffer && buflen > 0) ? buflen : 0;
    const int every = t->centres_known && area.x0 <= t->centres.x0 && t->centres.x1 <= area.x1 &&
                      area.y0 <= t->centres.y0 && t->centres.y1 <= area.y1;
    if (every && !cap) return t->all_units;
    int len = 0, last_line = -2;
    for (int i = 0; i < t->n; ++i) {
        const ov_char* ch = &t->chars[i];
        if (ch->line < 0) continue;
        if (!every) {
            float cx = (ch->box.x0 + ch->box.x1) / 2, cy = (ch->box.y0 + ch->box.y1) / 2;
            if (cx < area.x0 || cx > area.x1 || cy < area.y0 || cy > area.y1) continue;
        }
        if (last_line != -2 && ch->line != last_line) {
            if (cap && len + 2 > cap) break;
            len += put_utf16(buffer, len, cap, '\r');
            len += put_utf16(buffer, len, cap, '\n');
        }
        last_line = ch->line;
        if (cap && len + utf16_units(ch->c) > cap) break;
        len += put_utf16(buffer, len, cap, ch->c);
    }
    return len;
}

/* --- search */

static int is_space(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0 || c == 0x85 || c == 0x3000 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x0B || c == 0x0C;
}

/* The apostrophes one types for another (Uzbek writes oʻ and gʻ with U+02BB, others with the
   quotation marks), as transliteration takes them: one character in matching, whatever the case. */
static int fold_apostrophe(int c) {
    return c == 0x60 || c == 0x2018 || c == 0x2019 || c == 0x201B || c == 0x02BB || c == 0x02BC ? '\'' : c;
}

/* Lower case for the scripts this program reads: Latin, Greek and Cyrillic. */
static int fold(int c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
    if (c >= 0x100 && c <= 0x137) return c | 1;
    if (c == 0x130) return 'i';
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return c | 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
    if (c >= 0x180 && c <= 0x24F) {
        if (c >= 0x1CD && c <= 0x1DC) return (c & 1) ? c + 1 : c;
        if (c >= 0x1DE && c <= 0x1EF) return c | 1;
        if (c >= 0x1F8 && c <= 0x21F) return c | 1;
        if (c >= 0x222 && c <= 0x233) return c | 1;
        if (c >= 0x246 && c <= 0x24F) return c | 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x460 && c <= 0x481) return c | 1;
    if (c >= 0x48A && c <= 0x4BF) return c | 1;
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c + 1 : c;
    if (c >= 0x4D0 && c <= 0x52F) return c | 1;
    if (c >= 0x1E00 && c <= 0x1EFF) return c | 1;
    return c;
}

static int is_word_char(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7 && !is_space(c) && !(c >= 0x2000 && c <= 0x206F));
}

static int decode_utf16(FPDF_WIDESTRING s, int** out) {
    int n = 0;
    while (s[n]) ++n;
    int* cps = (int*)malloc(sizeof(int) * (size_t)(n + 1));
    if (!cps) return -1;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        int c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        cps[k++] = c;
    }
    *out = cps;
    return k;
}

FPDF_SCHHANDLE FPDFText_FindStart(FPDF_TEXTPAGE handle, FPDF_WIDESTRING findwhat, unsigned long flags,
                                  int start_index) {
    ov_textpage* t = (ov_textpage*)handle;
    if (!t || !findwhat) return NULL;
    ov_search* s = (ov_search*)calloc(1, sizeof *s);
    if (!s) return NULL;
    s->at = -1;
    int* q = NULL;
    int nq = decode_utf16(findwhat, &q);
    if (nq < 0) {
        free(s);
        return NULL;
    }
    const int match_case = (flags & FPDF_MATCHCASE) != 0;
    const int whole_word = (flags & FPDF_MATCHWHOLEWORD) != 0;
    /* The query with white space runs collapsed to one blank. */
    int nqn = 0;
    for (int i = 0; i < nq; ++i) {
        int c = is_space(q[i]) ? ' ' : fold_apostrophe(match_case ? q[i] : fold(q[i]));
        if (c == ' ' && nqn > 0 && q[nqn - 1] == ' ') continue;
        q[nqn++] = c;
    }
    /* The page, collapsed the same way; seq_idx keeps the first and last character of each entry. */
    int* seq = (int*)malloc(sizeof(int) * (size_t)(t->n + 1));
    int* first = (int*)malloc(sizeof(int) * (size_t)(t->n + 1));
    int* last = (int*)malloc(sizeof(int) * (size_t)(t->n + 1));
    int ns = 0, cap = 0;
    if (!seq || !first || !last) goto done;
    if (start_index < 0) start_index = 0;
    for (int i = start_index; i < t->n; ++i) {
        int c = is_space(t->chars[i].c) ? ' ' : fold_apostrophe(match_case ? t->chars[i].c : fold(t->chars[i].c));
        if (c == ' ' && ns > 0 && seq[ns - 1] == ' ') {
            last[ns - 1] = i;
            continue;
        }
        seq[ns] = c;
        first[ns] = last[ns] = i;
        ++ns;
    }
    if (nqn == 0) goto done;
    for (int i = 0; i + nqn <= ns; ++i) {
        int j = 0;
        while (j < nqn && seq[i + j] == q[j]) ++j;
        if (j < nqn) continue;
        if (whole_word) {
            if (i > 0 && is_word_char(seq[i - 1]) && is_word_char(seq[i])) continue;
            if (i + nqn < ns && is_word_char(seq[i + nqn]) && is_word_char(seq[i + nqn - 1])) continue;
        }
        if (s->n == cap) {
            int ncap = cap ? cap * 2 : 16;
            int* a = (int*)realloc(s->starts, sizeof(int) * (size_t)ncap);
            if (!a) break;
            s->starts = a;
            int* b = (int*)realloc(s->counts, sizeof(int) * (size_t)ncap);
            if (!b) break;
            s->counts = b;
            cap = ncap;
        }
        /* A match starting or ending on collapsed white space covers only its first character. */
        int a0 = first[i];
        int a1 = (q[nqn - 1] == ' ') ? first[i + nqn - 1] : last[i + nqn - 1];
        s->starts[s->n] = a0;
        s->counts[s->n] = a1 - a0 + 1;
        s->n++;
        if (!(flags & FPDF_CONSECUTIVE)) i += nqn - 1;
    }
done:
    free(q);
    free(seq);
    free(first);
    free(last);
    return (FPDF_SCHHANDLE)s;
}

FPDF_BOOL FPDFText_FindNext(FPDF_SCHHANDLE handle) {
    ov_search* s = (ov_search*)handle;
    if (!s || s->at + 1 >= s->n) return 0;
    s->at++;
    return 1;
}

int FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle) {
    ov_search* s = (ov_search*)handle;
    return (s && s->at >= 0 && s->at < s->n) ? s->starts[s->at] : 0;
}

int FPDFText_GetSchCount(FPDF_SCHHANDLE handle) {
    ov_search* s = (ov_search*)handle;
    return (s && s->at >= 0 && s->at < s->n) ? s->counts[s->at] : 0;
}

void FPDFText_FindClose(FPDF_SCHHANDLE handle) {
    ov_search* s = (ov_search*)handle;
    if (!s) return;
    free(s->starts);
    free(s->counts);
    free(s);
}

/* One box per line the characters cross, in user space. */
int FPDFText_CountRects(FPDF_TEXTPAGE handle, int start_index, int count) {
    ov_textpage* t = (ov_textpage*)handle;
    if (!t || start_index < 0 || start_index >= t->n) return 0;
    int end = (count < 0 || count > t->n - start_index) ? t->n : start_index + count;
    free(t->rects);
    t->rects = NULL;
    t->n_rects = 0;
    int cap = 0, line = -1;
    fz_rect cur = fz_empty_rect;
    for (int i = start_index; i <= end; ++i) {
        const ov_char* ch = i < end ? &t->chars[i] : NULL;
        if (ch && ch->line < 0) continue;
        if ((!ch || ch->line != line) && line >= 0 && !fz_is_empty_rect(cur)) {
            if (t->n_rects == cap) {
                int ncap = cap ? cap * 2 : 8;
                double* r = (double*)realloc(t->rects, sizeof(double) * 4 * (size_t)ncap);
                if (!r) return t->n_rects;
                t->rects = r;
                cap = ncap;
            }
            fz_rect u = fz_transform_rect(cur, t->page_to_user);
            double* r = &t->rects[4 * t->n_rects++];
            r[0] = u.x0;
            r[1] = u.y1;
            r[2] = u.x1;
            r[3] = u.y0;
            cur = fz_empty_rect;
        }
        if (!ch) break;
        line = ch->line;
        cur = fz_is_empty_rect(cur) ? ch->box : fz_union_rect(cur, ch->box);
    }
    return t->n_rects;
}

FPDF_BOOL FPDFText_GetRect(FPDF_TEXTPAGE handle, int rect_index, double* left, double* top, double* right,
                           double* bottom) {
    ov_textpage* t = (ov_textpage*)handle;
    if (!t || rect_index < 0 || rect_index >= t->n_rects || !left || !top || !right || !bottom) return 0;
    const double* r = &t->rects[4 * rect_index];
    *left = r[0];
    *top = r[1];
    *right = r[2];
    *bottom = r[3];
    return 1;
}
