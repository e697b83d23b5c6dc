/* libpdfium.so over MuPDF: the text of a plain page read straight from its content stream.

   MuPDF's interpreter builds an object for every operand (each string and number of a TJ
   array), bounds every glyph and keeps a whole graphics state for the drawing the text
   device throws away, and the structured-text device then keeps a font reference, a pool
   node and a box per character; for a book page that is most of the time its text takes.
   Here the content is read once with a small lexer that keeps only what text needs; each
   glyph gets the matrix, glyph and characters the interpreter would give it, and goes
   through the structured-text device's own rules for lines and spaces (its direction test,
   its space and line distances, its ligatures and white space, its overprinted bold) into
   the characters of the text page, so the text page comes out the same.

   Forms are read inside the page, with their own resources, as the interpreter draws them.
   Only what is known to come out the same is read so: one unusual thing on the page (inline
   images other than plain ones, images MuPDF cannot load, forms optional content may hide,
   marked content with properties beyond its structure number and ActualText, patterns, soft
   masks, Type 3 or vertical fonts, a clipping render mode, right-to-left text, odd numbers, drawing inside a
   text object...) and the page goes to MuPDF's interpreter instead, from the start. */
#include "platform/pdfium/pdfium_internal.h"

#include <float.h>
#include <math.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <libdeflate.h>
#include <mupdf/ucdn.h>

#define OV_MAX_OPERANDS 32
#define OV_MAX_FONTS 64
#define OV_MAX_DEPTH 256

typedef enum { OPD_NUM, OPD_NAME, OPD_STRING, OPD_ARRAY, OPD_PROPERTIES, OPD_OTHER } ov_operand_kind;

typedef struct {
    ov_operand_kind kind;
    float num;
    size_t at, len; /* name or string bytes in the scratch buffer; array items from `at` */
} ov_operand;

/* A TJ array item: a string (bytes in the scratch buffer) or a number. */
typedef struct {
    int is_string;
    float num;
    size_t at, len;
} ov_item;

typedef struct {
    fz_matrix ctm;
    float char_space, word_space, scale, leading, size, rise;
    int render; /* 0 to 3: filled, stroked, both (two calls of the device), invisible */
    struct ov_font_entry* font; /* borrowed from the page's font list */
    fz_colorspace* cs;   /* one of the device colour spaces */
    float color[4];
} ov_gstate;

/* What one character code shows: its glyph, its width and its characters. */
typedef struct {
    int state; /* 0 not looked up yet, 1 shown as below, 2 left to the interpreter */
    int gid;
    float w0; /* the width from the font's metrics, per unit of size */
    int n;
    int ucs[PDF_MRANGE_CAP];
    float adv; /* the font's own advance of the glyph, for the text page's boxes */
} ov_glyph;

/* A code of more than one byte and what it shows; a key of 0 is a free slot. */
typedef struct {
    uint64_t key; /* the code's length above its value */
    ov_glyph glyph;
} ov_wide_slot;

typedef struct ov_font_entry {
    pdf_obj* resources; /* where the name was looked up: the page's or a form's */
    char name[64];
    pdf_font_desc* font;
    ov_glyph* codes;  /* one-byte codes, looked up once each */
    int owned_codes;  /* else the document's table of the font, kept over its pages */
    int one_byte;     /* every code is one byte, the byte itself */
    /* Longer codes (a CID font's) looked up so far on the page, open addressing: a page shows
       the same few hundred glyphs over and over, each a walk through two maps and the widths. */
    ov_wide_slot* wide;
    size_t wide_cap, wide_n;
} ov_font_entry;

/* A font's code table kept with its document, so a book's pages look each glyph up (its
   width, its Unicode and its advance in the font file) once, not once a page. The font is
   held so its address names it while the table lives. */
struct ov_font_codes {
    pdf_font_desc* font;
    ov_glyph* codes;
};

typedef struct {
    fz_context* ctx;
    ov_page* page;
    ov_run* run;
    ov_text_chars* out;
    pdf_obj* resources;
    const unsigned char *p, *end;

    unsigned char* scratch;
    size_t n_scratch, cap_scratch;
    ov_item* items;
    int n_items, cap_items;
    ov_operand ops[OV_MAX_OPERANDS];
    int n_ops;

    int depth;
    int base_depth; /* the depth a form's content began at: its Q goes no lower */
    int forms;      /* forms being read, one inside the other */
    int annots;     /* reading what annotations show, where the interpreter takes no ActualText */
    int in_text;
    pdf_text_object_state tos; /* its matrices only, moved by MuPDF's own helpers */
    unsigned long paints;
    unsigned char* inflated; /* an inline image's data, inflated to find where it ends */
    size_t cap_inflated;

    /* The line builder: what the structured-text device keeps from one character to the next. */
    int line;          /* the current line, -1 before the first */
    fz_point line_dir; /* its direction */
    fz_point pen;      /* where the last character ended */
    int lastchar;
    int curdir;
    /* The last glyph matrix's direction, size and font extents: glyphs of a run share them. */
    fz_font* m_font;
    float m_a, m_b, m_c, m_d;
    fz_point m_dir, m_ndir, m_up, m_down;
    float m_size;
    /* The metrics the last character's font is boxed with (NULL for none), and the line it
       went on, so a new line starts with its line break. */
    fz_font* box_font;
    const ov_metrics* box_metrics;
    int out_line;

    int n_fonts;

    /* Marked content open now, and the ActualText the outermost of it gives (as the text page
       of the interpreter reads it): its characters, how many glyphs took, and the last glyph
       that took some. */
    int mc_depth;
    int actual_depth;
    int* actual;
    int n_actual, actual_pos;
    fz_font* actual_font;
    fz_matrix actual_trm;

    /* Last, so a page clears only the state before them and the first graphics state: the
       states above it are copied in before they are read, the fonts filled in as found. */
    ov_gstate gs[OV_MAX_DEPTH];
    ov_font_entry fonts[OV_MAX_FONTS];
} ov_reader;

/* The steps every character takes, built into their one caller: a call each, with a matrix
   copied for it, was a fifth of a character's work. */
#define OV_HOT inline __attribute__((always_inline))

/* The reader met something it does not read as the interpreter does. */
#define UNSUPPORTED 0
#define DONE 1

/* Byte classes of the content syntax: white space, delimiters, the rest, and hex digits. */
enum { CL_REGULAR = 0, CL_WHITE = 1, CL_DELIM = 2 };
static unsigned char g_class[256];
static signed char g_hex[256];
static unsigned char g_bidi[256]; /* the bidirectional class of the first 256 characters */
static pthread_once_t g_tables_once = PTHREAD_ONCE_INIT;

static void make_tables(void) {
    memset(g_hex, -1, sizeof g_hex);
    for (int c = 0; c < 256; ++c) {
        if (c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') g_class[c] = CL_WHITE;
        else if (strchr("()<>[]{}/%", c)) g_class[c] = CL_DELIM;
        if (c >= '0' && c <= '9') g_hex[c] = (signed char)(c - '0');
        if (c >= 'a' && c <= 'f') g_hex[c] = (signed char)(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') g_hex[c] = (signed char)(c - 'A' + 10);
        g_bidi[c] = (unsigned char)ucdn_get_bidi_class((uint32_t)c);
    }
}

static inline int is_white(int c) { return g_class[c] == CL_WHITE; }
static inline int is_regular(int c) { return g_class[c] == CL_REGULAR; }

/* Room for `n` more bytes in the scratch buffer. */
static void scratch_reserve(ov_reader* r, size_t n) {
    if (r->cap_scratch - r->n_scratch >= n) return;
    size_t cap = r->cap_scratch ? r->cap_scratch : 4096;
    while (cap - r->n_scratch < n) cap *= 2;
    r->scratch = (unsigned char*)fz_realloc(r->ctx, r->scratch, cap);
    r->cap_scratch = cap;
}

static inline void scratch_put(ov_reader* r, int c) {
    if (r->n_scratch == r->cap_scratch) scratch_reserve(r, 1);
    r->scratch[r->n_scratch++] = (unsigned char)c;
}

static void skip_white(ov_reader* r) {
    for (;;) {
        while (r->p < r->end && is_white(*r->p)) ++r->p;
        if (r->p < r->end && *r->p == '%') {
            while (r->p < r->end && *r->p != '\n' && *r->p != '\r') ++r->p;
            continue;
        }
        return;
    }
}

/* A number as MuPDF's lexer reads it: a real through fz_atof, an integer digit by digit.
   Forms its lexer reads in other ways (repeated signs, several dots, long integers, a dot
   far in) are not read here. */
static int read_number(ov_reader* r, float* out) {
    const unsigned char* s = r->p;
    while (r->p < r->end && is_regular(*r->p)) ++r->p;
    const size_t len = (size_t)(r->p - s);
    if (len == 0 || len > 30) return 0;
    size_t i = 0;
    int neg = 0;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        ++i;
    }
    int digits = 0, dot = -1;
    for (size_t k = i; k < len; ++k) {
        if (s[k] >= '0' && s[k] <= '9') ++digits;
        else if (s[k] == '.' && dot < 0) dot = (int)k;
        else return 0;
    }
    if (digits == 0) return 0;
    /* fz_atof reads a real as its first nine significant digits, rounded to the nearest
       float. The digits over a power of ten, divided in double precision and rounded to a
       float, give that float unless the quotient falls exactly halfway between two floats
       (checked against fz_atof over tens of millions of numbers, with up to nine digits
       after the dot: past that it reads otherwise); those and zero are left to fz_atof. */
    if (dot >= 0) {
        static const double p10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
        int m = 0, significant = 0, frac = 0, whole = 1;
        for (size_t k = i; k < len && whole; ++k) {
            if (s[k] == '.') continue;
            const int after = (int)k > dot;
            if (significant == 9) {
                whole = after; /* the digits past the ninth are dropped; in the integer part, not */
                break;
            }
            m = m * 10 + (s[k] - '0');
            if (m) ++significant;
            frac += after;
        }
        if (whole && m != 0 && frac <= 9) {
            const double q = (double)m / p10[frac];
            /* Halfway: the 29 bits a float lacks of the double's are one and 28 zeros. */
            uint64_t bits;
            memcpy(&bits, &q, sizeof bits);
            if ((bits & 0x1FFFFFFFu) != 0x10000000u) {
                const float f = (float)q;
                *out = neg ? -f : f;
                return 1;
            }
        }
    }
    if (dot >= 0) {
        if (dot >= 10) return 0;
        char buf[32];
        memcpy(buf, s, len);
        buf[len] = 0;
        *out = fz_atof(buf);
        return 1;
    }
    if (digits > 9) return 0;
    int v = 0;
    for (size_t k = i; k < len; ++k) v = v * 10 + (s[k] - '0');
    *out = (float)(neg ? -v : v);
    return 1;
}

/* ( ... ) with its escapes; an end of line inside the string is not read here. */
static int read_literal(ov_reader* r, size_t* at, size_t* len) {
    ++r->p;
    *at = r->n_scratch;
    int depth = 1;
    while (r->p < r->end) {
        int c = *r->p++;
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) {
                *len = r->n_scratch - *at;
                return 1;
            }
        } else if (c == '\r' || c == '\n') {
            return 0;
        } else if (c == '\\') {
            if (r->p >= r->end) return 0;
            c = *r->p++;
            switch (c) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case '(': case ')': case '\\': break;
            default:
                if (c >= '0' && c <= '7') {
                    int v = c - '0';
                    if (r->p < r->end && *r->p >= '0' && *r->p <= '7') {
                        v = v * 8 + (*r->p++ - '0');
                        if (r->p < r->end && *r->p >= '0' && *r->p <= '7') v = v * 8 + (*r->p++ - '0');
                    }
                    c = v & 0xFF;
                } else {
                    return 0;
                }
            }
        }
        scratch_put(r, c);
    }
    return 0;
}

/* < ... > with white space between the digits; an odd last digit is its high half. */
static int read_hex(ov_reader* r, size_t* at, size_t* len) {
    ++r->p;
    const unsigned char* close = (const unsigned char*)memchr(r->p, '>', (size_t)(r->end - r->p));
    if (!close) return 0;
    scratch_reserve(r, (size_t)(close - r->p) / 2 + 1);
    *at = r->n_scratch;
    unsigned char* out = r->scratch + r->n_scratch;
    int hi = -1;
    const unsigned char* q = r->p;
    /* Two digits at a time while they come in pairs, as they mostly do. */
    while (close - q >= 2) {
        const int a = g_hex[q[0]], b = g_hex[q[1]];
        if ((a | b) < 0) break;
        *out++ = (unsigned char)((a << 4) | b);
        q += 2;
    }
    for (; q < close; ++q) {
        const int v = g_hex[*q];
        if (v < 0) {
            if (!is_white(*q)) return 0;
            continue;
        }
        if (hi < 0) {
            hi = v;
        } else {
            *out++ = (unsigned char)((hi << 4) | v);
            hi = -1;
        }
    }
    if (hi >= 0) *out++ = (unsigned char)(hi << 4);
    r->n_scratch = (size_t)(out - r->scratch);
    *len = r->n_scratch - *at;
    r->p = close + 1;
    return 1;
}

static int read_name(ov_reader* r, size_t* at, size_t* len) {
    ++r->p;
    *at = r->n_scratch;
    while (r->p < r->end && is_regular(*r->p)) {
        if (*r->p == '#') return 0;
        scratch_put(r, *r->p++);
    }
    *len = r->n_scratch - *at;
    return *len < 63;
}

/* << /MCID n >>, its content's number in the structure tree, and /ActualText (a string: the
   text that content stands for, as Cairo marks a ligature's letters): this MuPDF's interpreter
   hands the text device a layer of the tag's name for such a list and nothing of its values. */
/* `at` and `len` give the bytes of its ActualText, if it has one. */
static int read_properties(ov_reader* r, int* actual_text, size_t* text_at, size_t* text_len) {
    r->p += 2;
    *actual_text = 0;
    for (;;) {
        skip_white(r);
        if (r->end - r->p >= 2 && r->p[0] == '>' && r->p[1] == '>') {
            r->p += 2;
            return 1;
        }
        if (r->end - r->p >= 5 && !memcmp(r->p, "/MCID", 5) && !(r->end - r->p > 5 && is_regular(r->p[5]))) {
            r->p += 5;
            skip_white(r);
            float n = 0;
            if (r->p >= r->end || !(*r->p >= '0' && *r->p <= '9') || !read_number(r, &n)) return 0;
        } else if (r->end - r->p >= 11 && !memcmp(r->p, "/ActualText", 11) &&
                   !(r->end - r->p > 11 && is_regular(r->p[11]))) {
            r->p += 11;
            skip_white(r);
            size_t at = 0, len = 0;
            if (r->p < r->end && *r->p == '(') {
                if (!read_literal(r, &at, &len)) return 0;
            } else if (r->end - r->p >= 2 && r->p[0] == '<' && r->p[1] != '<') {
                if (!read_hex(r, &at, &len)) return 0;
            } else {
                return 0;
            }
            *actual_text = 1;
            *text_at = at;
            *text_len = len;
        } else {
            return 0;
        }
    }
}

static int push_item(ov_reader* r, ov_item item) {
    if (r->n_items == r->cap_items) {
        int cap = r->cap_items ? r->cap_items * 2 : 256;
        r->items = (ov_item*)fz_realloc(r->ctx, r->items, sizeof(ov_item) * (size_t)cap);
        r->cap_items = cap;
    }
    r->items[r->n_items++] = item;
    return 1;
}

/* [ strings and numbers ] of a TJ. */
static int read_array(ov_reader* r, ov_operand* op) {
    ++r->p;
    op->kind = OPD_ARRAY;
    op->at = (size_t)r->n_items;
    for (;;) {
        skip_white(r);
        if (r->p >= r->end) return 0;
        int c = *r->p;
        ov_item item = {0, 0, 0, 0};
        if (c == ']') {
            ++r->p;
            op->len = (size_t)r->n_items - op->at;
            return 1;
        } else if (c == '(') {
            item.is_string = 1;
            if (!read_literal(r, &item.at, &item.len)) return 0;
        } else if (c == '<') {
            if (r->p + 1 < r->end && r->p[1] == '<') return 0;
            item.is_string = 1;
            if (!read_hex(r, &item.at, &item.len)) return 0;
        } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            if (!read_number(r, &item.num)) return 0;
        } else {
            return 0;
        }
        push_item(r, item);
    }
}

/* --- the text the interpreter would show */

/* The document's code table of `font`, made on its first use; none once the document has
   tables for OV_MAX_FONT_CODES fonts (the page then keeps a table of its own). */
static ov_glyph* document_codes(fz_context* ctx, ov_document* d, pdf_font_desc* font) {
    for (int i = 0; i < d->n_font_codes; ++i)
        if (d->font_codes[i].font == font) return d->font_codes[i].codes;
    if (d->n_font_codes == OV_MAX_FONT_CODES) return NULL;
    if (!d->font_codes) {
        d->font_codes = (ov_font_codes*)calloc(OV_MAX_FONT_CODES, sizeof(ov_font_codes));
        if (!d->font_codes) return NULL;
    }
    ov_glyph* codes = (ov_glyph*)calloc(256, sizeof(ov_glyph));
    if (!codes) return NULL;
    ov_font_codes* slot = &d->font_codes[d->n_font_codes++];
    slot->font = pdf_keep_font(ctx, font);
    slot->codes = codes;
    return codes;
}

void ov_forget_text_state(fz_context* ctx, ov_document* d) {
    libdeflate_free_decompressor((struct libdeflate_decompressor*)d->inflater);
    d->inflater = NULL;
    for (int i = 0; i < d->n_font_codes; ++i) {
        if (ctx) pdf_drop_font(ctx, d->font_codes[i].font);
        free(d->font_codes[i].codes);
    }
    free(d->font_codes);
    d->font_codes = NULL;
    d->n_font_codes = 0;
    ov_forget_text_fonts(ctx, d);
}

static ov_font_entry* find_font(ov_reader* r, const char* name) {
    for (int i = 0; i < r->n_fonts; ++i)
        if (r->fonts[i].resources == r->resources && !strcmp(r->fonts[i].name, name)) return &r->fonts[i];
    if (r->n_fonts == OV_MAX_FONTS) return NULL;
    pdf_obj* dict = pdf_dict_get(r->ctx, r->resources, PDF_NAME(Font));
    pdf_obj* obj = dict ? pdf_dict_gets(r->ctx, dict, name) : NULL;
    if (!obj || !pdf_is_dict(r->ctx, obj)) return NULL;
    pdf_font_desc* font = NULL;
    fz_try(r->ctx) font = ov_load_text_font(r->ctx, r->page->doc, r->resources, obj);
    fz_catch(r->ctx) {
        if (fz_caught(r->ctx) == FZ_ERROR_ABORT) fz_rethrow(r->ctx);
        font = NULL;
    }
    if (!font) return NULL;
    /* Type 3 glyphs are drawn by content of their own; vertical text moves the other way. */
    if (font->wmode != 0 || !font->font || font->font->t3procs) {
        pdf_drop_font(r->ctx, font);
        return NULL;
    }
    ov_font_entry* e = &r->fonts[r->n_fonts++];
    e->resources = r->resources;
    strcpy(e->name, name);
    e->font = font;
    e->codes = document_codes(r->ctx, r->page->doc, font);
    e->owned_codes = e->codes == NULL;
    e->wide = NULL;
    e->wide_cap = e->wide_n = 0;
    const pdf_cmap* enc = font->encoding;
    e->one_byte = enc && !enc->usecmap && enc->codespace_len == 1 && enc->codespace[0].n == 1 &&
                  enc->codespace[0].low == 0 && enc->codespace[0].high == 255;
    return e;
}

/* Characters whose bidirectional class would give the glyph another level than 0. */
static int right_to_left(int c) {
    return (c >= 0x590 && c <= 0x8FF) || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF);
}

/* What character `cid` of the font shows, as the interpreter works it out: the glyph from
   the font's map, the width from its metrics and the characters from its Unicode map (else
   its own table, else the replacement character). */
static void look_up(fz_context* ctx, pdf_font_desc* fd, int cid, ov_glyph* out) {
    out->state = 2;
    int n = 0;
    if (fd->to_unicode) {
        n = pdf_lookup_cmap_full(fd->to_unicode, (unsigned)cid, out->ucs);
        /* Where readers differ on the map's odd values, leave it to the interpreter. */
        if (n < 0 || n > PDF_MRANGE_CAP) return;
        if (n == 1 && (out->ucs[0] < 32 || (out->ucs[0] >= 127 && out->ucs[0] < 160))) return;
    }
    if (n == 0 && (size_t)cid < fd->cid_to_ucs_len) {
        out->ucs[0] = fd->cid_to_ucs[cid];
        n = 1;
    }
    if (n == 0 || (n == 1 && out->ucs[0] == 0)) {
        out->ucs[0] = FZ_REPLACEMENT_CHARACTER;
        n = 1;
    }
    for (int i = 0; i < n; ++i)
        if (right_to_left(out->ucs[i])) return;
    out->n = n;
    pdf_hmtx h = pdf_lookup_hmtx(ctx, fd, cid);
    out->w0 = h.w * 0.001f;
    out->gid = pdf_font_cid_to_gid(ctx, fd, cid);
    out->adv = -1;
    out->state = 1;
}

/* --- lines and spaces, by the structured-text device's rules */

#define OV_PARAGRAPH_DIST 1.5f
#define OV_SPACE_DIST 0.15f
#define OV_SPACE_MAX_DIST 0.8f

static int direction_of(int bidi_class, int current) {
    switch (bidi_class) {
    case UCDN_BIDI_CLASS_L: return 1;
    case UCDN_BIDI_CLASS_R:
    case UCDN_BIDI_CLASS_AL: return -1;
    case UCDN_BIDI_CLASS_EN: case UCDN_BIDI_CLASS_ES: case UCDN_BIDI_CLASS_ET: case UCDN_BIDI_CLASS_AN:
    case UCDN_BIDI_CLASS_CS: case UCDN_BIDI_CLASS_NSM: case UCDN_BIDI_CLASS_BN: case UCDN_BIDI_CLASS_B:
    case UCDN_BIDI_CLASS_S: case UCDN_BIDI_CLASS_WS: case UCDN_BIDI_CLASS_ON: return current;
    default: return 0;
    }
}

/* The direction, size and font extents of a glyph matrix, worked out once for a run of
   glyphs that share its scale and turn. */
static void new_matrix_values(ov_reader* r, fz_font* font, fz_matrix trm) {
    r->m_font = font;
    r->m_a = trm.a;
    r->m_b = trm.b;
    r->m_c = trm.c;
    r->m_d = trm.d;
    r->m_dir = fz_transform_vector(fz_make_point(1, 0), trm);
    r->m_ndir = fz_normalize_vector(r->m_dir);
    r->m_size = fz_matrix_expansion(trm);
    r->m_up = fz_transform_vector(fz_make_point(0, fz_font_ascender(r->ctx, font)), trm);
    r->m_down = fz_transform_vector(fz_make_point(0, fz_font_descender(r->ctx, font)), trm);
}

static OV_HOT void matrix_values(ov_reader* r, fz_font* font, fz_matrix trm) {
    if (r->m_font == font && r->m_a == trm.a && r->m_b == trm.b && r->m_c == trm.c && r->m_d == trm.d) return;
    new_matrix_values(r, font, trm);
}

/* Room for `n` more characters in the text page being made. */
static void reserve_chars(ov_reader* r, int n) {
    ov_text_chars* out = r->out;
    if (out->cap - out->n >= n) return;
    int cap = out->cap ? out->cap : 4096;
    while (cap - out->n < n) cap *= 2;
    out->chars = (ov_char*)fz_realloc(r->ctx, out->chars, sizeof(ov_char) * (size_t)cap);
    out->cap = cap;
}

static OV_HOT void emit(ov_reader* r, fz_font* font, int c, fz_point p, fz_point q) {
    ov_text_chars* out = r->out;
    if (out->cap - out->n < 3) reserve_chars(r, 3);
    if (r->line != r->out_line) {
        if (out->n > 0) {
            out->chars[out->n++] = (ov_char){'\r', -1, fz_empty_rect};
            out->chars[out->n++] = (ov_char){'\n', -1, fz_empty_rect};
        }
        r->out_line = r->line;
    }
    if (font != r->box_font) {
        /* The first of the page's metrics with this font, as the text page matches them. */
        r->box_font = font;
        r->box_metrics = NULL;
        for (int i = 0; i < out->n_metrics && !r->box_metrics; ++i)
            if (out->metrics[i].font == font) r->box_metrics = &out->metrics[i];
    }
    const fz_point a = r->m_up, d = r->m_down;
    fz_quad quad;
    quad.ll = fz_make_point(p.x + d.x, p.y + d.y);
    quad.ul = fz_make_point(p.x + a.x, p.y + a.y);
    quad.lr = fz_make_point(q.x + d.x, q.y + d.y);
    quad.ur = fz_make_point(q.x + a.x, q.y + a.y);
    ov_char* ch = &out->chars[out->n++];
    ch->c = c;
    ch->line = r->line;
    ch->box = ov_char_box(r->line_dir, quad, p, r->m_size, r->box_metrics);
}

/* One character into the lines: on the current line, after a space, or on a new line. */
static OV_HOT void add_char_imp(ov_reader* r, fz_font* font, int c, int glyph, fz_matrix trm, float adv) {
    r->curdir = direction_of(c >= 0 && c < 256 ? g_bidi[c] : ucdn_get_bidi_class((uint32_t)c), r->curdir);
    matrix_values(r, font, trm);
    const fz_point dir = r->m_dir, ndir = r->m_ndir;
    const float size = r->m_size;
    fz_point p, q;
    p.x = trm.e;
    p.y = trm.f;
    q.x = trm.e + adv * dir.x;
    q.y = trm.f + adv * dir.y;

    if (r->line >= 0 && glyph < 0) {
        /* A character without a glyph of its own (the rest of a cluster) stays at the pen. */
        emit(r, font, c, r->pen, r->pen);
        r->lastchar = c;
        return;
    }
    int new_line = 1, add_space = 0;
    if (r->line >= 0 && ndir.x * r->line_dir.x + ndir.y * r->line_dir.y >= 0.999f) {
        /* The same character printed again in the same place (overprinted bold). */
        fz_point delta;
        delta.x = fabsf(q.x - r->pen.x);
        delta.y = fabsf(q.y - r->pen.y);
        if (delta.x < FLT_EPSILON && delta.y < FLT_EPSILON && c == r->lastchar) return;
        delta.x = p.x - r->pen.x;
        delta.y = p.y - r->pen.y;
        const float spacing = ndir.x * delta.x + ndir.y * delta.y;
        const float base_offset = -ndir.y * delta.x + ndir.x * delta.y;
        if (fabsf(base_offset) < size * 0.8f) {
            if (r->curdir >= 0) {
                if (fabsf(spacing) < size * OV_SPACE_DIST) {
                    new_line = 0;
                } else if (fabsf(spacing) > size * OV_SPACE_MAX_DIST) {
                    new_line = 1;
                } else if (spacing < 0) {
                    new_line = 0;
                } else {
                    if (r->lastchar != ' ') add_space = 1;
                    new_line = 0;
                }
            } else {
                new_line = 0;
            }
        }
    }
    if (new_line || r->line < 0) {
        ++r->line;
        r->line_dir = ndir;
    }
    if (add_space) emit(r, font, ' ', r->pen, p);
    emit(r, font, c, p, q);
    r->lastchar = c;
    r->pen = q;
}

/* Ligatures come apart into their letters and every kind of space is a space. */
static OV_HOT void add_char(ov_reader* r, fz_font* font, int c, int glyph, fz_matrix trm, float adv) {
    static const struct {
        int c;
        char parts[4];
    } ligatures[] = {{0xFB00, "ff"}, {0xFB01, "fi"}, {0xFB02, "fl"}, {0xFB03, "ffi"},
                     {0xFB04, "ffl"}, {0xFB05, "st"}, {0xFB06, "st"}};
    if (c == -1) return;
    if (c >= 0xFB00 && c <= 0xFB06) {
        const char* parts = ligatures[c - 0xFB00].parts;
        add_char_imp(r, font, parts[0], glyph, trm, adv);
        for (int i = 1; parts[i]; ++i) add_char_imp(r, font, parts[i], -1, trm, 0);
        return;
    }
    switch (c) {
    case 0x0009: case 0x0020: case 0x00A0: case 0x1680: case 0x180E: case 0x2000: case 0x2001: case 0x2002:
    case 0x2003: case 0x2004: case 0x2005: case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x202F: case 0x205F: case 0x3000: c = ' '; break;
    default: break;
    }
    add_char_imp(r, font, c, glyph, trm, adv);
}

/* fz_concat and fz_pre_translate, the same sums in the same order, without a call for each
   glyph. */
static inline fz_matrix concat(fz_matrix one, fz_matrix two) {
    fz_matrix m;
    m.a = one.a * two.a + one.b * two.c;
    m.b = one.a * two.b + one.b * two.d;
    m.c = one.c * two.a + one.d * two.c;
    m.d = one.c * two.b + one.d * two.d;
    m.e = one.e * two.a + one.f * two.c + two.e;
    m.f = one.e * two.b + one.f * two.d + two.f;
    return m;
}

static inline fz_matrix pre_translate(fz_matrix m, float tx, float ty) {
    m.e += tx * m.a + ty * m.c;
    m.f += tx * m.b + ty * m.d;
    return m;
}

/* The text space of a string's glyphs: only the text matrix's translation moves from one glyph
   to the next, so the scale and turn of concat(concat(tsm, tm), ctm) are worked out once a
   string and each glyph's origin by the same sums concat does. */
typedef struct {
    fz_matrix tsm;
    fz_matrix trm;
} ov_string_space;

static inline void string_space(ov_reader* r, const ov_gstate* g, ov_string_space* sp) {
    sp->tsm.a = g->size * g->scale;
    sp->tsm.b = 0;
    sp->tsm.c = 0;
    sp->tsm.d = g->size;
    sp->tsm.e = 0;
    sp->tsm.f = g->rise;
    sp->trm = concat(concat(sp->tsm, r->tos.tm), g->ctm);
}

/* A glyph inside ActualText takes its own characters where they come next in it, else the
   next one, else none; what no glyph took goes with the last that took some, at the end. */
static void actual_glyph(ov_reader* r, fz_font* font, const ov_glyph* k, fz_matrix trm) {
    int own = k->n <= r->n_actual - r->actual_pos;
    for (int i = 0; own && i < k->n; ++i) own = k->ucs[i] == r->actual[r->actual_pos + i];
    const int take = own ? k->n : r->actual_pos < r->n_actual ? 1 : 0;
    for (int i = 0; i < take; ++i)
        add_char(r, font, r->actual[r->actual_pos + i], i == 0 ? k->gid : -1, trm, i == 0 ? k->adv : 0);
    r->actual_pos += take;
    if (take) {
        r->actual_font = font;
        r->actual_trm = trm;
    }
}

static void actual_end(ov_reader* r) {
    for (; r->actual_font && r->actual_pos < r->n_actual; ++r->actual_pos)
        add_char(r, r->actual_font, r->actual[r->actual_pos], -1, r->actual_trm, 0);
    fz_free(r->ctx, r->actual);
    r->actual = NULL;
    r->n_actual = r->actual_pos = 0;
    r->actual_font = NULL;
    r->actual_depth = 0;
}

/* The advance fz_advance_glyph gives a glyph of a font file, measured for that glyph alone:
   MuPDF measures the 256 glyphs around it at once, which for a large face without widths of
   its own (the standard fonts' CFF faces) is some 256 runs of its outline program a block.
   Where MuPDF has the block already, or takes the font's widths, or the face cannot measure
   the glyph, its own call answers. */
static float glyph_advance(fz_context* ctx, fz_font* font, int gid) {
    FT_Face face = (FT_Face)font->ft_face;
    if (!face || gid < 0 || gid >= font->glyph_count || (font->flags.ft_stretch && font->width_table))
        return fz_advance_glyph(ctx, font, gid, 0);
    float adv = 0;
    int measured = 0;
    fz_lock(ctx, FZ_LOCK_FREETYPE);
    if (font->advance_cache && font->advance_cache[gid >> 8]) {
        adv = font->advance_cache[gid >> 8][gid & 255];
        measured = 1;
    } else {
        FT_Fixed units = 0;
        if (FT_Get_Advance(face, (FT_UInt)gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM,
                           &units) == 0) {
            adv = (float)units / (float)face->units_per_EM;
            measured = 1;
        }
    }
    fz_unlock(ctx, FZ_LOCK_FREETYPE);
    return measured ? adv : fz_advance_glyph(ctx, font, gid, 0);
}

/* One glyph as the interpreter shows it, in the text state, then the pen moved by its width. */
static OV_HOT void show_glyph(ov_reader* r, const ov_gstate* g, ov_string_space* sp, ov_glyph* k) {
    fz_context* ctx = r->ctx;
    fz_font* font = g->font->font->font;
    const fz_matrix tsm = sp->tsm, tm = r->tos.tm, ctm = g->ctm;
    const float e = tsm.e * tm.a + tsm.f * tm.c + tm.e;
    const float f = tsm.e * tm.b + tsm.f * tm.d + tm.f;
    sp->trm.e = e * ctm.a + f * ctm.c + ctm.e;
    sp->trm.f = e * ctm.b + f * ctm.d + ctm.f;
    const fz_matrix trm = sp->trm;
    float char_tx = (k->w0 * g->size + g->char_space) * g->scale;
    if (k->adv < 0) k->adv = k->gid >= 0 ? glyph_advance(ctx, font, k->gid) : 0;
    if (r->actual_depth) {
        actual_glyph(r, font, k, trm);
    } else {
        add_char(r, font, k->ucs[0], k->gid, trm, k->adv);
        for (int i = 1; i < k->n; ++i) add_char(r, font, k->ucs[i], -1, trm, 0);
    }
    r->tos.tm = pre_translate(r->tos.tm, char_tx, 0);
}

#define OV_WIDE_MAX ((size_t)1 << 16)

static inline size_t wide_hash(uint64_t key, size_t cap) {
    return (size_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & (cap - 1);
}

/* The entry of a code of `w` bytes, not looked up yet when new; NULL past the table's bound
   (the caller looks the code up for this once). */
static ov_glyph* wide_glyph(ov_reader* r, ov_font_entry* fe, unsigned int cpt, int w) {
    const uint64_t key = ((uint64_t)(unsigned)w << 32) | cpt;
    if ((fe->wide_n + 1) * 2 > fe->wide_cap) {
        const size_t cap = fe->wide_cap ? fe->wide_cap * 2 : 256;
        if (cap > 2 * OV_WIDE_MAX) return NULL;
        ov_wide_slot* grown = (ov_wide_slot*)fz_calloc(r->ctx, cap, sizeof *grown);
        for (size_t i = 0; i < fe->wide_cap; ++i) {
            if (!fe->wide[i].key) continue;
            size_t at = wide_hash(fe->wide[i].key, cap);
            while (grown[at].key) at = (at + 1) & (cap - 1);
            grown[at] = fe->wide[i];
        }
        fz_free(r->ctx, fe->wide);
        fe->wide = grown;
        fe->wide_cap = cap;
    }
    size_t at = wide_hash(key, fe->wide_cap);
    while (fe->wide[at].key && fe->wide[at].key != key) at = (at + 1) & (fe->wide_cap - 1);
    if (!fe->wide[at].key) {
        fe->wide[at].key = key;
        fe->wide[at].glyph.state = 0;
        ++fe->wide_n;
    }
    return &fe->wide[at].glyph;
}

static int show_string(ov_reader* r, const unsigned char* s, size_t len) {
    ov_gstate* g = &r->gs[r->depth];
    ov_font_entry* fe = g->font;
    if (!fe) return UNSUPPORTED;
    pdf_font_desc* fd = fe->font;
    const unsigned char* end = s + len;
    ov_string_space sp;
    string_space(r, g, &sp);
    while (s < end) {
        unsigned int cpt = 0;
        int w = 1;
        if (fe->one_byte) cpt = *s;
        else w = pdf_decode_cmap(fd->encoding, (unsigned char*)s, (unsigned char*)end, &cpt);
        if (w <= 0) return UNSUPPORTED;
        s += w;
        ov_glyph one;
        ov_glyph* k = &one;
        if (w == 1 && cpt < 256) {
            /* A one-byte code means the same all page long. */
            if (!fe->codes) {
                fe->codes = (ov_glyph*)fz_calloc(r->ctx, 256, sizeof(ov_glyph));
                fe->owned_codes = 1;
            }
            k = &fe->codes[cpt];
        } else {
            k = wide_glyph(r, fe, cpt, w);
            if (!k) {
                one.state = 0;
                k = &one;
            }
        }
        if (k->state == 0) {
            const int cid = pdf_lookup_cmap(fd->encoding, cpt);
            if (cid < 0) return UNSUPPORTED;
            look_up(r->ctx, fd, cid, k);
        }
        if (k->state != 1) return UNSUPPORTED;
        show_glyph(r, g, &sp, k);
        if (cpt == 32 && w == 1) r->tos.tm = pre_translate(r->tos.tm, g->word_space * g->scale, 0);
    }
    return DONE;
}

/* --- operators */

static int nums(ov_reader* r, int n) {
    if (r->n_ops != n) return 0;
    for (int i = 0; i < n; ++i)
        if (r->ops[i].kind != OPD_NUM) return 0;
    return 1;
}

/* Inside a text object too: the interpreter hands the text so far to the device and goes on,
   as at its end. */
static int set_color(ov_reader* r, int fill, fz_colorspace* cs, int n) {
    if (!nums(r, n)) return UNSUPPORTED;
    ov_gstate* g = &r->gs[r->depth];
    if (r->in_text) r->paints += 1 + (g->render == 2);
    if (!fill) return DONE;
    g->cs = cs;
    for (int i = 0; i < 4; ++i) {
        float v = i < n ? r->ops[i].num : (i == 3 ? 1.0f : 0.0f);
        g->color[i] = v < 0 ? 0 : v > 1 ? 1 : v;
    }
    return DONE;
}

/* A colour space of an appearance stream that the text device is handed nothing else for: a
   device space, ICC, calibrated or Lab colour. Patterns, indexed and separated colours are the
   interpreter's, and so is every one in page content, where a broken ICC stream would tell of
   damage. */
static int plain_colorspace(ov_reader* r, const char* name) {
    fz_context* ctx = r->ctx;
    if (!r->annots) return 0;
    if (!strcmp(name, "DeviceGray") || !strcmp(name, "DeviceRGB") || !strcmp(name, "DeviceCMYK")) return 1;
    pdf_obj* dict = pdf_dict_get(ctx, r->resources, PDF_NAME(ColorSpace));
    pdf_obj* cs = dict ? pdf_dict_gets(ctx, dict, name) : NULL;
    if (pdf_is_name(ctx, cs))
        return pdf_name_eq(ctx, cs, PDF_NAME(DeviceGray)) || pdf_name_eq(ctx, cs, PDF_NAME(DeviceRGB)) ||
               pdf_name_eq(ctx, cs, PDF_NAME(DeviceCMYK));
    if (!pdf_is_array(ctx, cs) || pdf_array_len(ctx, cs) != 2) return 0;
    pdf_obj* kind = pdf_array_get(ctx, cs, 0);
    pdf_obj* arg = pdf_array_get(ctx, cs, 1);
    if (pdf_name_eq(ctx, kind, PDF_NAME(ICCBased))) {
        const int n = pdf_is_stream(ctx, arg) ? pdf_dict_get_int(ctx, arg, PDF_NAME(N)) : 0;
        return n == 1 || n == 3 || n == 4;
    }
    return (pdf_name_eq(ctx, kind, PDF_NAME(CalRGB)) || pdf_name_eq(ctx, kind, PDF_NAME(CalGray)) ||
            pdf_name_eq(ctx, kind, PDF_NAME(Lab))) &&
           pdf_is_dict(ctx, arg);
}

/* An extended graphics state that changes nothing the text device sees. */
static int plain_extgstate(ov_reader* r, const char* name) {
    fz_context* ctx = r->ctx;
    pdf_obj* dict = pdf_dict_get(ctx, r->resources, PDF_NAME(ExtGState));
    pdf_obj* gs = dict ? pdf_dict_gets(ctx, dict, name) : NULL;
    if (!pdf_is_dict(ctx, gs)) return 0;
    /* "Name" is the old name of the state itself, which Ghostscript still writes. */
    static const char* const plain[] = {"Type", "Name", "LW", "LC", "LJ",  "ML", "D",   "RI",  "OP",  "op", "OPM",
                                        "FL",   "SA",   "SM", "HT", "TR",  "TR2", "BG", "BG2", "UCR", "UCR2"};
    const int n = pdf_dict_len(ctx, gs);
    for (int i = 0; i < n; ++i) {
        const char* key = pdf_to_name(ctx, pdf_dict_get_key(ctx, gs, i));
        pdf_obj* val = pdf_dict_get_val(ctx, gs, i);
        int ok = 0;
        for (size_t k = 0; k < sizeof plain / sizeof plain[0] && !ok; ++k) ok = !strcmp(key, plain[k]);
        if (!ok && (!strcmp(key, "CA") || !strcmp(key, "ca"))) ok = pdf_is_number(ctx, val) && pdf_to_real(ctx, val) == 1;
        if (!ok && !strcmp(key, "SMask")) ok = pdf_name_eq(ctx, val, PDF_NAME(None));
        if (!ok && !strcmp(key, "BM")) ok = pdf_name_eq(ctx, val, PDF_NAME(Normal));
        if (!ok && !strcmp(key, "AIS")) ok = pdf_is_bool(ctx, val) && !pdf_to_bool(ctx, val);
        if (!ok) return 0;
    }
    return 1;
}

static const char* operand_name(ov_reader* r, int i, char* buf) {
    if (r->n_ops <= i || r->ops[i].kind != OPD_NAME) return NULL;
    memcpy(buf, r->scratch + r->ops[i].at, r->ops[i].len);
    buf[r->ops[i].len] = 0;
    return buf;
}

/* --- inline images: skipped as the interpreter reads past them

   The interpreter decodes an inline image whole (its filters give no length) and then looks
   for the first "EI" that white space, '<', '/' or the end follows; the text device throws
   the picture away. Here a plain one (a device colour space or a mask, no filter or one
   FlateDecode with or without a predictor, nothing but the keys below) is inflated by
   libdeflate only to find where its data ends, and read past the same "EI": only when that
   data holds at least what the interpreter takes from it (else it pads and warns) and no such
   "EI" stands inside it, so wherever in the data the interpreter stops reading, the "EI" it
   finds after is this one. Unfiltered data it reads to the image's length exactly. Anything
   else goes to the interpreter. */

#define OV_INLINE_MAX_BYTES ((size_t)16 << 20)

static int inline_int(ov_reader* r, int* out) {
    skip_white(r);
    if (r->p >= r->end || !(*r->p >= '0' && *r->p <= '9')) return 0;
    long v = 0;
    while (r->p < r->end && *r->p >= '0' && *r->p <= '9') {
        v = v * 10 + (*r->p++ - '0');
        if (v > 1000000) return 0;
    }
    if (r->p < r->end && is_regular(*r->p)) return 0; /* a real, or a number run into a word */
    *out = (int)v;
    return 1;
}

/* A name value into `buf`, without its slash. */
static int inline_name(ov_reader* r, char* buf) {
    skip_white(r);
    if (r->p >= r->end || *r->p != '/') return 0;
    size_t at = 0, len = 0;
    if (!read_name(r, &at, &len)) return 0;
    memcpy(buf, r->scratch + at, len);
    buf[len] = 0;
    r->n_scratch = at;
    return 1;
}

static int inline_bool(ov_reader* r, int* out) {
    skip_white(r);
    if (r->end - r->p >= 4 && !memcmp(r->p, "true", 4)) {
        r->p += 4;
        *out = 1;
    } else if (r->end - r->p >= 5 && !memcmp(r->p, "false", 5)) {
        r->p += 5;
        *out = 0;
    } else {
        return 0;
    }
    return r->p >= r->end || !is_regular(*r->p);
}

static int inline_key_is(const char* key, const char* abbreviated, const char* full) {
    return !strcmp(key, abbreviated) || !strcmp(key, full);
}

/* The first "EI" at or after `from` that the interpreter takes for the end (its byte after
   white space, '<', '/' or none); NULL when there is none. */
static const unsigned char* find_ei(const unsigned char* from, const unsigned char* end) {
    for (const unsigned char* q = from; q + 1 < end; ++q) {
        q = (const unsigned char*)memchr(q, 'E', (size_t)(end - q - 1));
        if (!q) return NULL;
        if (q[1] != 'I') continue;
        if (q + 2 == end || q[2] <= 32 || q[2] == '<' || q[2] == '/') return q;
    }
    return NULL;
}

static int read_inline_image(ov_reader* r) {
    if (r->in_text || r->n_ops) return UNSUPPORTED;
    int w = 0, h = 0, bpc = 8, mask = 0, n = 0, flate = 0;
    int predictor = 1, colors = 1, pbpc = 8, columns = 1;
    char name[64];
    for (;;) {
        skip_white(r);
        if (r->end - r->p >= 2 && r->p[0] == 'I' && r->p[1] == 'D' && (r->end - r->p == 2 || !is_regular(r->p[2]))) {
            r->p += 2;
            break;
        }
        char key[64];
        if (!inline_name(r, key)) return UNSUPPORTED;
        int flag = 0;
        if (inline_key_is(key, "W", "Width")) {
            if (!inline_int(r, &w)) return UNSUPPORTED;
        } else if (inline_key_is(key, "H", "Height")) {
            if (!inline_int(r, &h)) return UNSUPPORTED;
        } else if (inline_key_is(key, "BPC", "BitsPerComponent")) {
            if (!inline_int(r, &bpc)) return UNSUPPORTED;
        } else if (inline_key_is(key, "IM", "ImageMask")) {
            if (!inline_bool(r, &mask)) return UNSUPPORTED;
        } else if (inline_key_is(key, "I", "Interpolate")) {
            if (!inline_bool(r, &flag)) return UNSUPPORTED;
        } else if (inline_key_is(key, "CS", "ColorSpace")) {
            if (!inline_name(r, name)) return UNSUPPORTED;
            if (inline_key_is(name, "G", "DeviceGray")) n = 1;
            else if (inline_key_is(name, "RGB", "DeviceRGB")) n = 3;
            else if (inline_key_is(name, "CMYK", "DeviceCMYK")) n = 4;
            else return UNSUPPORTED;
        } else if (inline_key_is(key, "F", "Filter")) {
            skip_white(r);
            int bracket = r->p < r->end && *r->p == '[';
            if (bracket) ++r->p;
            if (!inline_name(r, name) || !inline_key_is(name, "Fl", "FlateDecode")) return UNSUPPORTED;
            if (bracket) {
                skip_white(r);
                if (r->p >= r->end || *r->p != ']') return UNSUPPORTED;
                ++r->p;
            }
            flate = 1;
        } else if (inline_key_is(key, "DP", "DecodeParms")) {
            skip_white(r);
            if (r->end - r->p < 2 || r->p[0] != '<' || r->p[1] != '<') return UNSUPPORTED;
            r->p += 2;
            for (;;) {
                skip_white(r);
                if (r->end - r->p >= 2 && r->p[0] == '>' && r->p[1] == '>') {
                    r->p += 2;
                    break;
                }
                if (!inline_name(r, name)) return UNSUPPORTED;
                int v = 0;
                if (!inline_int(r, &v)) return UNSUPPORTED;
                if (!strcmp(name, "Predictor")) predictor = v;
                else if (!strcmp(name, "Colors")) colors = v;
                else if (!strcmp(name, "BitsPerComponent")) pbpc = v;
                else if (!strcmp(name, "Columns")) columns = v;
                else return UNSUPPORTED;
            }
        } else {
            return UNSUPPORTED; /* a decode array, a colour key mask, a named or indexed space... */
        }
    }
    if (mask) {
        bpc = 1;
        n = 1;
    }
    if (n == 0 || w <= 0 || h <= 0 || !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16))
        return UNSUPPORTED;
    const size_t stride = ((size_t)w * (size_t)n * (size_t)bpc + 7) / 8;
    const size_t len = stride * (size_t)h;
    if (len > OV_INLINE_MAX_BYTES || (size_t)w * (size_t)h * (size_t)(n + 1) > OV_INLINE_MAX_BYTES) return UNSUPPORTED;
    /* The byte after ID, and a line feed after a carriage return. */
    if (r->p >= r->end) return UNSUPPORTED;
    const int first = *r->p++;
    if (first == '\r' && r->p < r->end && *r->p == '\n') ++r->p;
    const unsigned char* data = r->p;
    const unsigned char* stop = NULL;
    if (!flate) {
        if ((size_t)(r->end - data) < len) return UNSUPPORTED;
        stop = data + len;
    } else {
        /* What the inflated data must hold for the predictor to give `len` bytes. */
        size_t want = len;
        if (predictor != 1) {
            if (!(predictor == 2 || (predictor >= 10 && predictor <= 15)) || colors < 1 || colors > 32 ||
                columns < 1 || !(pbpc == 1 || pbpc == 2 || pbpc == 4 || pbpc == 8 || pbpc == 16))
                return UNSUPPORTED;
            const size_t row = ((size_t)columns * (size_t)colors * (size_t)pbpc + 7) / 8;
            const size_t rows = (len + row - 1) / row;
            want = rows * (row + (predictor >= 10 ? 1 : 0));
            if (want > 2 * OV_INLINE_MAX_BYTES) return UNSUPPORTED;
        }
        ov_document* owner = r->page->doc;
        if (!owner->inflater) owner->inflater = libdeflate_alloc_decompressor();
        struct libdeflate_decompressor* d = (struct libdeflate_decompressor*)owner->inflater;
        if (!d) return UNSUPPORTED;
        /* Room for more than is wanted: data that holds more is read only in part. */
        const size_t cap = want + want / 4 + 256;
        if (r->cap_inflated < cap) {
            r->inflated = (unsigned char*)fz_realloc(r->ctx, r->inflated, cap);
            r->cap_inflated = cap;
        }
        size_t used = 0, got = 0;
        if (libdeflate_zlib_decompress_ex(d, data, (size_t)(r->end - data), r->inflated, cap, &used, &got) !=
                LIBDEFLATE_SUCCESS ||
            got < want)
            return UNSUPPORTED;
        stop = data + used;
    }
    /* Unfiltered data the interpreter reads to its length exactly; inflated data to a point
       this side of where the stream ends. */
    const unsigned char* ei = find_ei(flate ? data : stop, r->end);
    if (!ei || ei < stop) return UNSUPPORTED;
    r->p = ei + 2;
    ++r->paints;
    return DONE;
}

#define OP(a, b, c) (((unsigned)(unsigned char)(a) << 16) | ((unsigned)(unsigned char)(b) << 8) | (unsigned)(unsigned char)(c))

static int read_content(ov_reader* r);
static fz_buffer* load_content(fz_context* ctx, ov_page* page, pdf_obj* contents);

/* Forms inside forms read here; deeper ones (or a form that draws itself) are the interpreter's. */
#define OV_MAX_FORMS 8

/* A form XObject as the interpreter draws it: the graphics state saved, the form's matrix
   joined to it, a clip to its box (which the text device ignores) and, for a transparency
   group, a group; then its content with its own resources (else those it is drawn with), and
   every state it saved given back. A form that optional content may hide is the interpreter's. */
static int read_form(ov_reader* r, pdf_obj* xobj) {
    fz_context* ctx = r->ctx;
    if (r->forms == OV_MAX_FORMS || r->depth + 1 >= OV_MAX_DEPTH || pdf_dict_get(ctx, xobj, PDF_NAME(OC)))
        return UNSUPPORTED;
    const unsigned char *p = r->p, *end = r->end;
    pdf_obj* resources = r->resources;
    const int base_depth = r->base_depth;
    r->gs[r->depth + 1] = r->gs[r->depth];
    ++r->depth;
    ov_gstate* g = &r->gs[r->depth];
    const fz_matrix transform = fz_concat(pdf_xobject_matrix(ctx, xobj), fz_identity);
    g->ctm = fz_concat(transform, g->ctm);
    r->paints += 1 + (pdf_xobject_transparency(ctx, xobj) != 0);
    pdf_obj* own = pdf_xobject_resources(ctx, xobj);
    if (own) r->resources = own;
    r->base_depth = r->depth;
    ++r->forms;
    int result = UNSUPPORTED;
    fz_buffer* content = NULL;
    fz_var(content);
    fz_try(ctx) {
        content = load_content(ctx, r->page, xobj);
        unsigned char* data = NULL;
        const size_t len = fz_buffer_storage(ctx, content, &data);
        r->p = data;
        r->end = data + len;
        /* The form's operands start afresh; the Do that drew it has none left to read. */
        r->n_ops = 0;
        r->n_scratch = 0;
        r->n_items = 0;
        result = read_content(r);
    }
    fz_always(ctx) fz_drop_buffer(ctx, content);
    fz_catch(ctx) fz_rethrow(ctx);
    --r->forms;
    r->depth = r->base_depth - 1;
    r->base_depth = base_depth;
    r->resources = resources;
    r->p = p;
    r->end = end;
    return result;
}

static int run_operator(ov_reader* r, const unsigned char* s, size_t len) {
    if (len > 3) return UNSUPPORTED;
    const unsigned key = OP(s[0], len > 1 ? s[1] : 0, len > 2 ? s[2] : 0);
    ov_gstate* g = &r->gs[r->depth];
    fz_context* ctx = r->ctx;
    char name[64];
    switch (key) {
    /* the graphics state */
    case OP('q', 0, 0):
        if (r->in_text || r->n_ops || r->depth + 1 >= OV_MAX_DEPTH) return UNSUPPORTED;
        r->gs[r->depth + 1] = *g;
        ++r->depth;
        return DONE;
    case OP('Q', 0, 0):
        if (r->in_text || r->n_ops || r->depth <= r->base_depth) return UNSUPPORTED;
        --r->depth;
        return DONE;
    case OP('c', 'm', 0): {
        if (r->in_text || !nums(r, 6)) return UNSUPPORTED;
        fz_matrix m = fz_make_matrix(r->ops[0].num, r->ops[1].num, r->ops[2].num, r->ops[3].num, r->ops[4].num,
                                     r->ops[5].num);
        g->ctm = fz_concat(m, g->ctm);
        return DONE;
    }
    case OP('w', 0, 0): case OP('J', 0, 0): case OP('j', 0, 0): case OP('M', 0, 0): case OP('i', 0, 0):
        return r->in_text || !nums(r, 1) ? UNSUPPORTED : DONE;
    case OP('d', 0, 0):
        return r->in_text || r->n_ops != 2 || r->ops[0].kind != OPD_ARRAY || r->ops[1].kind != OPD_NUM ? UNSUPPORTED
                                                                                                       : DONE;
    case OP('r', 'i', 0):
        return r->in_text || r->n_ops != 1 || r->ops[0].kind != OPD_NAME ? UNSUPPORTED : DONE;
    case OP('g', 's', 0):
        if (r->in_text || r->n_ops != 1 || !operand_name(r, 0, name)) return UNSUPPORTED;
        return plain_extgstate(r, name) ? DONE : UNSUPPORTED;

    /* paths: drawn, never text */
    case OP('m', 0, 0): case OP('l', 0, 0):
        return r->in_text || !nums(r, 2) ? UNSUPPORTED : DONE;
    case OP('c', 0, 0):
        return r->in_text || !nums(r, 6) ? UNSUPPORTED : DONE;
    case OP('v', 0, 0): case OP('y', 0, 0): case OP('r', 'e', 0):
        return r->in_text || !nums(r, 4) ? UNSUPPORTED : DONE;
    case OP('h', 0, 0): case OP('W', 0, 0): case OP('W', '*', 0):
        return r->in_text || r->n_ops ? UNSUPPORTED : DONE;
    case OP('S', 0, 0): case OP('s', 0, 0): case OP('f', 0, 0): case OP('F', 0, 0): case OP('f', '*', 0):
    case OP('B', 0, 0): case OP('B', '*', 0): case OP('b', 0, 0): case OP('b', '*', 0): case OP('n', 0, 0):
        if (r->in_text || r->n_ops) return UNSUPPORTED;
        ++r->paints;
        return DONE;

    /* colour: the text device is handed the fill colour */
    case OP('g', 0, 0): return set_color(r, 1, fz_device_gray(ctx), 1);
    case OP('G', 0, 0): return set_color(r, 0, fz_device_gray(ctx), 1);
    case OP('r', 'g', 0): return set_color(r, 1, fz_device_rgb(ctx), 3);
    case OP('R', 'G', 0): return set_color(r, 0, fz_device_rgb(ctx), 3);
    case OP('k', 0, 0): return set_color(r, 1, fz_device_cmyk(ctx), 4);
    case OP('c', 's', 0): case OP('C', 'S', 0):
        if (r->n_ops != 1 || !operand_name(r, 0, name) || !plain_colorspace(r, name)) return UNSUPPORTED;
        if (r->in_text) r->paints += 1 + (g->render == 2);
        return DONE;
    case OP('s', 'c', 0): case OP('S', 'C', 0): case OP('s', 'c', 'n'): case OP('S', 'C', 'N'):
        /* Colours of an appearance's plain spaces (above); a pattern's name is the interpreter's. */
        if (!r->annots || r->n_ops < 1 || r->n_ops > 4 || !nums(r, r->n_ops)) return UNSUPPORTED;
        if (r->in_text) r->paints += 1 + (g->render == 2);
        return DONE;
    case OP('K', 0, 0): return set_color(r, 0, fz_device_cmyk(ctx), 4);

    /* text objects and the text state */
    case OP('B', 'T', 0):
        if (r->in_text || r->n_ops) return UNSUPPORTED;
        r->in_text = 1;
        r->tos.tm = fz_identity;
        r->tos.tlm = fz_identity;
        return DONE;
    case OP('E', 'T', 0):
        if (!r->in_text || r->n_ops) return UNSUPPORTED;
        r->paints += 1 + (g->render == 2);
        r->in_text = 0;
        return DONE;
    case OP('T', 'c', 0):
        if (!nums(r, 1)) return UNSUPPORTED;
        g->char_space = r->ops[0].num;
        return DONE;
    case OP('T', 'w', 0):
        if (!nums(r, 1)) return UNSUPPORTED;
        g->word_space = r->ops[0].num;
        return DONE;
    case OP('T', 'z', 0):
        if (!nums(r, 1)) return UNSUPPORTED;
        g->scale = r->ops[0].num / 100;
        return DONE;
    case OP('T', 'L', 0):
        if (!nums(r, 1)) return UNSUPPORTED;
        g->leading = r->ops[0].num;
        return DONE;
    case OP('T', 's', 0):
        if (!nums(r, 1)) return UNSUPPORTED;
        g->rise = r->ops[0].num;
        return DONE;
    case OP('T', 'r', 0):
        /* Filled, stroked or both, or invisible (a scan's recognised words): the text device
           reads each of them; the clipping modes are the interpreter's. */
        if (!nums(r, 1) || r->ops[0].num < 0 || r->ops[0].num > 3 || r->ops[0].num != (int)r->ops[0].num)
            return UNSUPPORTED;
        g->render = (int)r->ops[0].num;
        return DONE;
    case OP('T', 'f', 0): {
        if (r->n_ops != 2 || r->ops[1].kind != OPD_NUM || !operand_name(r, 0, name)) return UNSUPPORTED;
        ov_font_entry* font = find_font(r, name);
        if (!font) return UNSUPPORTED;
        g->font = font;
        g->size = r->ops[1].num;
        return DONE;
    }
    case OP('T', 'd', 0):
        if (!nums(r, 2)) return UNSUPPORTED;
        pdf_tos_translate(&r->tos, r->ops[0].num, r->ops[1].num);
        return DONE;
    case OP('T', 'D', 0):
        if (!nums(r, 2)) return UNSUPPORTED;
        g->leading = -r->ops[1].num;
        pdf_tos_translate(&r->tos, r->ops[0].num, r->ops[1].num);
        return DONE;
    case OP('T', 'm', 0):
        if (!nums(r, 6)) return UNSUPPORTED;
        pdf_tos_set_matrix(&r->tos, r->ops[0].num, r->ops[1].num, r->ops[2].num, r->ops[3].num, r->ops[4].num,
                           r->ops[5].num);
        return DONE;
    case OP('T', '*', 0):
        if (r->n_ops) return UNSUPPORTED;
        pdf_tos_newline(&r->tos, g->leading);
        return DONE;
    case OP('T', 'j', 0):
        if (!r->in_text || r->n_ops != 1 || r->ops[0].kind != OPD_STRING) return UNSUPPORTED;
        return show_string(r, r->scratch + r->ops[0].at, r->ops[0].len);
    case OP('\'', 0, 0):
        if (!r->in_text || r->n_ops != 1 || r->ops[0].kind != OPD_STRING) return UNSUPPORTED;
        pdf_tos_newline(&r->tos, g->leading);
        return show_string(r, r->scratch + r->ops[0].at, r->ops[0].len);
    case OP('"', 0, 0):
        if (!r->in_text || r->n_ops != 3 || r->ops[0].kind != OPD_NUM || r->ops[1].kind != OPD_NUM ||
            r->ops[2].kind != OPD_STRING)
            return UNSUPPORTED;
        g->word_space = r->ops[0].num;
        g->char_space = r->ops[1].num;
        pdf_tos_newline(&r->tos, g->leading);
        return show_string(r, r->scratch + r->ops[2].at, r->ops[2].len);
    case OP('T', 'J', 0): {
        if (!r->in_text || r->n_ops != 1 || r->ops[0].kind != OPD_ARRAY) return UNSUPPORTED;
        if (!g->font) return UNSUPPORTED;
        const size_t first = r->ops[0].at, n = r->ops[0].len;
        for (size_t i = 0; i < n; ++i) {
            const ov_item* it = &r->items[first + i];
            if (it->is_string) {
                if (!show_string(r, r->scratch + it->at, it->len)) return UNSUPPORTED;
            } else {
                float tadj = -it->num * g->size * 0.001f;
                r->tos.tm = fz_pre_translate(r->tos.tm, tadj * g->scale, 0);
            }
        }
        return DONE;
    }

    /* marked content without properties, or with nothing but its content's number in the
       structure tree (tagged PDFs) and the text it stands for; optional content (OC) may hide
       what it marks, so it is the interpreter's whenever it says more than a number */
    case OP('B', 'M', 'C'): case OP('M', 'P', 0):
        if (r->n_ops != 1 || r->ops[0].kind != OPD_NAME) return UNSUPPORTED;
        if (s[0] == 'B') r->mc_depth++;
        return DONE;
    case OP('B', 'D', 'C'): case OP('D', 'P', 0):
        if (r->n_ops != 2 || r->ops[1].kind != OPD_PROPERTIES || !operand_name(r, 0, name)) return UNSUPPORTED;
        if (r->ops[1].num != 0 && !strcmp(name, "OC")) return UNSUPPORTED;
        if (s[0] != 'B') return DONE;
        r->mc_depth++;
        if (r->ops[1].num != 0 && r->annots) return UNSUPPORTED;
        if (r->ops[1].num != 0 && !r->actual_depth) {
            /* The text the marked glyphs stand for. */
            char* utf8 = pdf_new_utf8_from_pdf_string(ctx, (const char*)r->scratch + r->ops[1].at, r->ops[1].len);
            const size_t n = strlen(utf8);
            int* text = NULL;
            fz_try(ctx) text = n ? (int*)fz_malloc(ctx, sizeof(int) * n) : NULL;
            fz_catch(ctx) {
                fz_free(ctx, utf8);
                fz_rethrow(ctx);
            }
            int count = 0;
            for (size_t i = 0; i < n;) {
                int c = 0;
                i += (size_t)fz_chartorune(&c, utf8 + i);
                text[count++] = c;
                if (right_to_left(c)) r->out->rtl = 1;
            }
            fz_free(ctx, utf8);
            r->actual = text;
            r->n_actual = count;
            r->actual_pos = 0;
            r->actual_font = NULL;
            r->actual_depth = r->mc_depth;
        }
        return DONE;

    /* images: drawn, never text; one MuPDF cannot load stops the interpreter's page, so that
       page is the interpreter's */
    case OP('D', 'o', 0): {
        if (r->in_text || r->n_ops != 1 || !operand_name(r, 0, name)) return UNSUPPORTED;
        pdf_obj* dict = pdf_dict_get(ctx, r->resources, PDF_NAME(XObject));
        pdf_obj* xobj = dict ? pdf_dict_gets(ctx, dict, name) : NULL;
        if (!pdf_is_stream(ctx, xobj)) return UNSUPPORTED;
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, xobj, PDF_NAME(Subtype)), PDF_NAME(Form))) return read_form(r, xobj);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, xobj, PDF_NAME(Subtype)), PDF_NAME(Image))) return UNSUPPORTED;
        fz_image* image = NULL;
        fz_try(ctx) image = pdf_load_image(ctx, r->page->doc->pdf, xobj);
        fz_catch(ctx) {
            if (fz_caught(ctx) == FZ_ERROR_ABORT) fz_rethrow(ctx);
            image = NULL;
        }
        if (!image) return UNSUPPORTED;
        fz_drop_image(ctx, image);
        ++r->paints;
        return DONE;
    }
    case OP('B', 'I', 0):
        return read_inline_image(r);
    case OP('E', 'M', 'C'):
        if (r->n_ops) return UNSUPPORTED;
        if (r->mc_depth > 0 && r->mc_depth == r->actual_depth) actual_end(r);
        if (r->mc_depth > 0) r->mc_depth--;
        return DONE;
    default:
        return UNSUPPORTED;
    }
}

static int read_content(ov_reader* r) {
    fz_context* ctx = r->ctx;
    for (;;) {
        skip_white(r);
        if (r->p >= r->end) break;
        if (r->run->cookie.abort) return DONE; /* the run reports why */
        int c = *r->p;
        if (r->n_ops == OV_MAX_OPERANDS) return UNSUPPORTED;
        ov_operand* op = &r->ops[r->n_ops];
        memset(op, 0, sizeof *op);
        if (c == '(') {
            op->kind = OPD_STRING;
            if (!read_literal(r, &op->at, &op->len)) return UNSUPPORTED;
            ++r->n_ops;
        } else if (c == '<' && r->p + 1 < r->end && r->p[1] == '<') {
            int actual_text = 0;
            if (!read_properties(r, &actual_text, &op->at, &op->len)) return UNSUPPORTED;
            op->kind = OPD_PROPERTIES;
            op->num = (float)actual_text;
            ++r->n_ops;
        } else if (c == '<') {
            op->kind = OPD_STRING;
            if (!read_hex(r, &op->at, &op->len)) return UNSUPPORTED;
            ++r->n_ops;
        } else if (c == '/') {
            op->kind = OPD_NAME;
            if (!read_name(r, &op->at, &op->len)) return UNSUPPORTED;
            ++r->n_ops;
        } else if (c == '[') {
            if (!read_array(r, op)) return UNSUPPORTED;
            ++r->n_ops;
        } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            op->kind = OPD_NUM;
            if (!read_number(r, &op->num)) return UNSUPPORTED;
            ++r->n_ops;
        } else if (is_regular(c)) {
            const unsigned char* s = r->p;
            while (r->p < r->end && is_regular(*r->p)) ++r->p;
            const size_t len = (size_t)(r->p - s);
            if ((len == 4 && !memcmp(s, "true", 4)) || (len == 5 && !memcmp(s, "false", 5)) ||
                (len == 4 && !memcmp(s, "null", 4))) {
                op->kind = OPD_OTHER;
                ++r->n_ops;
                continue;
            }
            if (!run_operator(r, s, len)) return UNSUPPORTED;
            r->n_ops = 0;
            r->n_scratch = 0;
            r->n_items = 0;
            /* Well inside the work budget, or the interpreter decides how the page ends. */
            if (r->run->max_operations && r->paints * 3 + 16 > r->run->max_operations) return UNSUPPORTED;
        } else {
            return UNSUPPORTED; /* dictionaries, procedures, stray delimiters */
        }
    }
    (void)ctx;
    /* An unended text object or operands left over: the interpreter's own ending. */
    return r->in_text || r->n_ops ? UNSUPPORTED : DONE;
}


/* Content past this many bytes is the interpreter's, which reads it as a stream. */
#define OV_DIRECT_CONTENT_MAX ((size_t)32 << 20)

/* A part that is one FlateDecode stream without parameters (nearly every page's content) is
   inflated whole by libdeflate, several times faster than zlib through MuPDF's filter; 0 leaves
   it to the filter: any other part, an encrypted file, and data libdeflate does not take whole
   (damaged or cut short: MuPDF keeps what comes before the damage, and says it once). */
static int append_flate(fz_context* ctx, ov_page* page, fz_buffer* all, pdf_obj* part) {
    if (!pdf_is_indirect(ctx, part)) return 0;
    pdf_obj* filter = pdf_dict_get(ctx, part, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 1) filter = pdf_array_get(ctx, filter, 0);
    if (!pdf_name_eq(ctx, filter, PDF_NAME(FlateDecode))) return 0;
    if (pdf_dict_get(ctx, part, PDF_NAME(DecodeParms)) || pdf_dict_get(ctx, part, PDF_NAME(DP))) return 0;
    pdf_document* doc = pdf_get_indirect_document(ctx, part);
    if (!doc || doc->crypt) return 0;
    const int length = pdf_dict_get_int(ctx, part, PDF_NAME(Length));
    if (length <= 0 || (uint64_t)length > OV_DIRECT_CONTENT_MAX) return 0;
    /* One inflater a document, as a document is read by one thread at a time. */
    ov_document* owner = page->doc;
    if (!owner->inflater) owner->inflater = libdeflate_alloc_decompressor();
    struct libdeflate_decompressor* d = (struct libdeflate_decompressor*)owner->inflater;
    if (!d) return 0;
    fz_buffer* raw = pdf_load_raw_stream(ctx, part);
    int done = 0;
    fz_try(ctx) {
        const size_t room = OV_DIRECT_CONTENT_MAX - fz_minz(all->len, OV_DIRECT_CONTENT_MAX);
        /* Content shrinks some four to eight times: one try mostly does, four times more else. */
        size_t want = fz_minz(fz_maxz(raw->len * 8, 65536), room);
        for (;;) {
            if (all->cap - all->len < want) fz_resize_buffer(ctx, all, all->len + want);
            size_t used = 0, got = 0;
            const enum libdeflate_result res =
                libdeflate_zlib_decompress_ex(d, raw->data, raw->len, all->data + all->len, want, &used, &got);
            if (res == LIBDEFLATE_SUCCESS) {
                all->len += got;
                done = 1;
                break;
            }
            if (res != LIBDEFLATE_INSUFFICIENT_SPACE) break;
            if (want == room) fz_throw(ctx, FZ_ERROR_GENERIC, "content too long to read whole");
            want = fz_minz(want * 4, room);
        }
    }
    fz_always(ctx) fz_drop_buffer(ctx, raw);
    fz_catch(ctx) fz_rethrow(ctx);
    return done;
}

static void append_stream(fz_context* ctx, ov_page* page, fz_buffer* all, pdf_obj* part) {
    if (!pdf_is_stream(ctx, part)) fz_throw(ctx, FZ_ERROR_GENERIC, "content is no stream");
    if (append_flate(ctx, page, all, part)) return;
    fz_stream* stm = pdf_open_stream(ctx, part);
    fz_try(ctx) {
        unsigned char chunk[16384];
        size_t n;
        while ((n = fz_read(ctx, stm, chunk, sizeof chunk)) > 0) {
            if (fz_buffer_storage(ctx, all, NULL) + n > OV_DIRECT_CONTENT_MAX)
                fz_throw(ctx, FZ_ERROR_GENERIC, "content too long to read whole");
            fz_append_data(ctx, all, chunk, n);
        }
    }
    fz_always(ctx) fz_drop_stream(ctx, stm);
    fz_catch(ctx) fz_rethrow(ctx);
}

/* The page's content, its parts joined by white space as the interpreter reads them. */
static fz_buffer* load_content(fz_context* ctx, ov_page* page, pdf_obj* contents) {
    /* Small at first: a deflated part sizes it to what it inflates to. */
    fz_buffer* all = fz_new_buffer(ctx, 256);
    fz_try(ctx) {
        if (pdf_is_array(ctx, contents)) {
            const int n = pdf_array_len(ctx, contents);
            for (int i = 0; i < n; ++i) {
                append_stream(ctx, page, all, pdf_array_get(ctx, contents, i));
                fz_append_byte(ctx, all, '\n');
            }
        } else {
            append_stream(ctx, page, all, contents);
        }
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, all);
        fz_rethrow(ctx);
    }
    return all;
}

static ov_reader* new_reader(fz_context* ctx, ov_page* p, ov_run* run, ov_text_chars* out) {
    pthread_once(&g_tables_once, make_tables);
    ov_reader* r = (ov_reader*)malloc(sizeof *r);
    if (!r) return NULL;
    memset(r, 0, offsetof(ov_reader, gs) + sizeof r->gs[0]);
    r->ctx = ctx;
    r->page = p;
    r->run = run;
    r->out = out;
    r->line = -1;
    r->out_line = -1;
    r->lastchar = ' ';
    r->curdir = 1;
    return r;
}

/* The first graphics state of content drawn at `ctm`. */
static void first_state(ov_reader* r, fz_matrix ctm) {
    r->gs[0].ctm = ctm;
    r->gs[0].scale = 1;
    r->gs[0].size = -1;
    r->gs[0].cs = fz_device_gray(r->ctx);
    r->gs[0].color[3] = 1;
}

static void free_reader(fz_context* ctx, ov_reader* r) {
    for (int i = 0; i < r->n_fonts; ++i) {
        pdf_drop_font(ctx, r->fonts[i].font);
        if (r->fonts[i].owned_codes) fz_free(ctx, r->fonts[i].codes);
        fz_free(ctx, r->fonts[i].wide);
    }
    fz_free(ctx, r->scratch);
    fz_free(ctx, r->items);
    fz_free(ctx, r->actual);
    fz_free(ctx, r->inflated);
    free(r);
}

int ov_text_direct(fz_context* ctx, ov_page* p, ov_run* run, ov_text_chars* out) {
    ov_reader* r = new_reader(ctx, p, run, out);
    if (!r) return UNSUPPORTED;
    int result = UNSUPPORTED;
    fz_buffer* content = NULL;
    fz_var(content);
    fz_var(result);
    fz_try(ctx) {
        pdf_obj* contents = pdf_page_contents(ctx, p->page);
        if (contents) {
            r->resources = pdf_page_resources(ctx, p->page);
            content = load_content(ctx, p, contents);
            unsigned char* data = NULL;
            const size_t len = fz_buffer_storage(ctx, content, &data);
            r->p = data;
            r->end = data + len;
            fz_matrix media_ctm;
            fz_rect media;
            pdf_page_transform(ctx, p->page, &media, &media_ctm);
            first_state(r, media_ctm);
            result = read_content(r);
        }
    }
    fz_always(ctx) fz_drop_buffer(ctx, content);
    fz_catch(ctx) {
        /* An abort ends the page as it would have ended; any other error is the interpreter's to meet. */
        result = fz_caught(ctx) == FZ_ERROR_ABORT || run->cookie.abort ? DONE : UNSUPPORTED;
    }
    free_reader(ctx, r);
    return result;
}

/* --- what annotations and form fields show, read straight

   MuPDF draws an annotation by its own rules (hidden and print-only ones, pop-ups, optional
   content, which appearance state) as a form under the annotation's matrix: a processor of
   our own is handed what it would draw, and that form is read here as the interpreter would
   read it, every annotation's into the same lines, as one text device takes them all. A
   form field shows only with a type and a name. What the interpreter draws otherwise (an
   appearance without resources of its own, ActualText, which its text device does not take
   there, appearances MuPDF made itself) leaves them all to it. */

typedef struct {
    pdf_processor super;
    fz_matrix m;
    pdf_obj* form;
    pdf_obj* resources;
    int forms;
} ov_annot_capture;

static void capture_q(fz_context* ctx, pdf_processor* proc) {
    (void)ctx;
    (void)proc;
}

static void capture_cm(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f) {
    (void)ctx;
    ((ov_annot_capture*)proc)->m = fz_make_matrix(a, b, c, d, e, f);
}

static void capture_Do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form,
                            pdf_obj* page_resources) {
    (void)name;
    ov_annot_capture* cap = (ov_annot_capture*)proc;
    if (cap->forms++) return;
    cap->form = pdf_keep_obj(ctx, form);
    cap->resources = pdf_keep_obj(ctx, page_resources);
}

/* What one annotation shows into the lines so far: DONE, also for nothing shown. */
static int read_annotation(ov_reader* r, pdf_annot* annot, fz_matrix page_ctm) {
    fz_context* ctx = r->ctx;
    pdf_obj* obj = pdf_annot_obj(ctx, annot);
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
        (!pdf_dict_get_inheritable(ctx, obj, PDF_NAME(FT)) || !pdf_dict_get_inheritable(ctx, obj, PDF_NAME(T))))
        return DONE;
    /* One that keeps upright turns back by the page's turn about its top left corner, by the
       same sums the interpreter does them with. */
    fz_matrix ctm = page_ctm;
    if (pdf_dict_get_int(ctx, obj, PDF_NAME(F)) & PDF_ANNOT_IS_NO_ROTATE) {
        const int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, r->page->page->obj, PDF_NAME(Rotate)));
        const fz_rect rect = pdf_dict_get_rect(ctx, obj, PDF_NAME(Rect));
        const fz_point tp = fz_transform_point_xy(rect.x0, rect.y1, ctm);
        ctm = fz_concat(ctm, fz_translate(-tp.x, -tp.y));
        ctm = fz_concat(ctm, fz_rotate((float)-rotate));
        ctm = fz_concat(ctm, fz_translate(tp.x, tp.y));
    }
    ctm = fz_concat(ctm, fz_identity);
    ov_annot_capture* cap = (ov_annot_capture*)pdf_new_processor(ctx, sizeof *cap);
    cap->super.op_q = capture_q;
    cap->super.op_Q = capture_q;
    cap->super.op_cm = capture_cm;
    cap->super.op_Do_form = capture_Do_form;
    cap->super.usage = "View";
    cap->m = fz_identity;
    int result = UNSUPPORTED;
    fz_try(ctx) {
        pdf_process_annot(ctx, &cap->super, annot, &r->run->cookie);
        if (cap->forms == 0) {
            result = DONE;
        } else if (cap->forms == 1 && pdf_is_stream(ctx, cap->form) && pdf_xobject_resources(ctx, cap->form)) {
            r->depth = 0;
            r->base_depth = 0;
            r->in_text = 0;
            r->mc_depth = 0;
            r->n_ops = 0;
            r->n_scratch = 0;
            r->n_items = 0;
            r->resources = cap->resources;
            first_state(r, fz_concat(cap->m, ctm));
            r->p = r->end = NULL;
            result = read_form(r, cap->form);
            if (result == DONE && (r->mc_depth || r->actual_depth)) result = UNSUPPORTED;
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, cap->form);
        pdf_drop_obj(ctx, cap->resources);
        pdf_drop_processor(ctx, &cap->super);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return result;
}

int ov_text_direct_annotations(fz_context* ctx, ov_page* p, ov_run* run, ov_text_chars* out) {
    /* Appearances MuPDF made for annotations without one live in a cross-reference table of
       its own, which only its drawing of them puts in place. */
    if (p->doc->pdf->local_xref) return UNSUPPORTED;
    ov_reader* r = new_reader(ctx, p, run, out);
    if (!r) return UNSUPPORTED;
    r->annots = 1;
    int result = DONE;
    fz_var(result);
    fz_try(ctx) {
        fz_matrix page_ctm;
        fz_rect media;
        pdf_page_transform(ctx, p->page, &media, &page_ctm);
        for (int widgets = 0; widgets < 2 && result == DONE; ++widgets)
            for (pdf_annot* a = widgets ? pdf_first_widget(ctx, p->page) : pdf_first_annot(ctx, p->page);
                 a && result == DONE && !run->cookie.abort; a = widgets ? pdf_next_widget(ctx, a) : pdf_next_annot(ctx, a))
                result = read_annotation(r, a, page_ctm);
    }
    fz_catch(ctx) {
        result = fz_caught(ctx) == FZ_ERROR_ABORT || run->cookie.abort ? DONE : UNSUPPORTED;
    }
    free_reader(ctx, r);
    return result;
}

void ov_text_chars_free(fz_context* ctx, ov_text_chars* out) {
    fz_free(ctx, out->chars);
    out->chars = NULL;
    out->n = out->cap = 0;
}
