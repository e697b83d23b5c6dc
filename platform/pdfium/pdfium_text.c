/* libpdfium.so over MuPDF: page text, bounded text and search.
   A text page is MuPDF's structured text flattened into one character array; a line
   break between two lines is two generated characters "\r\n" without a box, as the
   rendering library's own text pages have. Search folds case for Latin, Greek and
   Cyrillic letters and lets any run of white space (line breaks included) match any
   other, so a phrase broken over two lines is found with one box per line. */
#include "platform/pdfium/pdfium_internal.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    ov_char* chars;
    int n;
    fz_matrix page_to_user;
    fz_matrix user_to_page;
    double* rects; /* left, top, right, bottom in user space, from the last CountRects */
    int n_rects;
    int direct; /* read straight from the content stream */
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
            fz_try(ctx) fd = pdf_load_font(ctx, p->doc->pdf, res, font);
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

/* MuPDF's interpreter through its structured-text device; NULL when the page failed or its
   run stopped early. */
static fz_stext_page* interpreted_stext(fz_context* ctx, ov_page* p) {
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
        fz_run_page_contents(ctx, (fz_page*)p->page, dev, fz_identity, &run.cookie);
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
    int direct = allow_direct ? direct_chars(ctx, p, &chars) : 0;
    if (direct == 0) {
        ov_text_chars_free(ctx, &chars);
        st = interpreted_stext(ctx, p);
    }
    if (direct < 0 || (direct == 0 && !st)) {
        ov_text_chars_free(ctx, &chars);
        free_metrics(ctx, metrics, n_metrics);
        free(t);
        ov_set_error(FPDF_ERR_PAGE);
        return NULL;
    }
    t->direct = direct;
    int ok = 1;
    int last_metrics = -1;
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
            } else {
                ok = 0;
            }
        }
        ov_text_chars_free(ctx, &chars);
    } else {
        for (fz_stext_block* b = st->first_block; b && ok; b = b->next) {
            if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
            for (fz_stext_line* l = b->u.t.first_line; l && ok; l = l->next) {
                if (!l->first_char) continue;
                if (t->n > 0) {
                    ok = push_char(t, &cap, '\r', -1, fz_empty_rect) && push_char(t, &cap, '\n', -1, fz_empty_rect);
                }
                for (fz_stext_char* ch = l->first_char; ch && ok; ch = ch->next)
                    ok = push_char(t, &cap, ch->c, line_no,
                                   char_box(l->dir, ch->quad, ch->origin, ch->size, ch->font, metrics, n_metrics, &last_metrics));
                ++line_no;
            }
        }
        fz_drop_stext_page(ctx, st);
    }
    free_metrics(ctx, metrics, n_metrics);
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
        int c = is_space(q[i]) ? ' ' : (match_case ? q[i] : fold(q[i]));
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
        int c = is_space(t->chars[i].c) ? ' ' : (match_case ? t->chars[i].c : fold(t->chars[i].c));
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
