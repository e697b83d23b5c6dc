/* What the parts of libpdfium.so share: the handle structs behind the opaque types. */
#ifndef OVISTO_PDFIUM_INTERNAL_H
#define OVISTO_PDFIUM_INTERNAL_H

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "platform/pdfium/pdfium_api.h"

#include <math.h>

/* Bytes MuPDF may hold at once over all documents and threads. */
#define OV_ALLOC_CAP ((size_t)3 << 30)
/* Bytes of MuPDF's resource store (fonts, images, parsed objects). */
#define OV_STORE_BYTES ((size_t)256 << 20)
/* Bytes of one bitmap. */
#define OV_BITMAP_CAP ((size_t)2 << 30)
/* Page objects one page may hold. */
#define OV_MAX_OBJECTS 1000000

typedef struct ov_font ov_font;
typedef struct ov_font_codes ov_font_codes;
struct ov_text_font;

/* Fonts whose code tables a document keeps for reading text straight from its pages. */
#define OV_MAX_FONT_CODES 64

typedef struct {
    pdf_document* pdf;
    int pages;
    int created;
    int next_resource; /* names of fonts and images added to a new document */
    int page_tree;       /* MuPDF's page map is loaded: pages are found without walking the tree */
    int page_tree_tried;
    int page_tree_extra_ref; /* a lookup through the map keeps the page object once more */
    /* Fonts of a new document: the document owns them; they are written (subset) on save. */
    ov_font** fonts;
    int n_fonts, cap_fonts;
    /* Code tables of the fonts its pages' text was read with, and the inflater of its pages'
       content (pdfium_text_direct.c). */
    ov_font_codes* font_codes;
    int n_font_codes;
    void* inflater;
    /* Fonts its pages' text was read with, by their dictionaries (pdfium_text_fonts.c). */
    struct ov_text_font* text_fonts;
    int n_text_fonts;
} ov_document;

typedef enum { OV_RECT_PATH, OV_PATH, OV_TEXT, OV_IMAGE } ov_object_kind;

typedef struct {
    int op; /* 'm', 'l' or 'r' */
    float v[4];
} ov_path_op;

typedef struct {
    ov_object_kind kind;
    ov_document* doc;
    fz_matrix m;
    unsigned char fill[4], stroke[4];
    float stroke_width;
    int fill_mode, do_stroke, have_stroke_width;
    /* paths */
    ov_path_op* ops;
    int n_ops, cap_ops;
    /* text */
    ov_font* font;
    float size;
    int render_mode;
    unsigned short* gids;
    int* chars; /* the character of each glyph, for the font's ToUnicode map */
    int n_gids;
    /* text shaped by the caller (OVISTO_Text_SetGlyphs), else NULL: each glyph's origin in
       text space (x, y pairs), the text as code points, and per glyph the index in it of the
       first character the glyph stands for */
    float* origins;
    int* text;
    int n_text;
    int* clusters;
    /* images */
    pdf_obj* image;
    char name[24];
} ov_object;

struct ov_font {
    ov_document* doc;
    fz_font* font;
    pdf_obj* ref; /* the Type0 font dictionary, filled in when the document is saved */
    char name[24];
    unsigned char* data; /* the font file as loaded */
    size_t size;
    int n_glyphs;
    int* unicode;        /* per glyph: the first character drawn with it, 0 for none */
    int** sequence;      /* per glyph, made when first needed: {n, c1..cn} for a glyph of n > 1 characters */
    unsigned char* used; /* per glyph: drawn by a text object of some page */
    void* metrics;       /* HarfBuzz's font over `data`, for the advances of shaped text; made when first needed */
};

/* Marks the glyphs of a text object as drawn (content generation). */
void ov_font_use(ov_font* f, const unsigned short* gids, const int* chars, int n);
/* Gives a drawn glyph the `n` characters it stands for in the ToUnicode map, unless it already
   stands for others (0: the text must say it some other way). */
int ov_font_map(ov_font* f, int gid, const int* chars, int n);
/* A glyph's advance in thousandths of the size, as the font's widths give it; -1 when unknown. */
float ov_font_advance(ov_font* f, int gid);
/* Writes every font of a new document: subset to its drawn glyphs where possible. */
void ov_write_fonts(fz_context* ctx, ov_document* d);
void ov_free_fonts(fz_context* ctx, ov_document* d);

typedef struct {
    ov_document* doc;
    pdf_page* page; /* loaded pages; none for pages made by FPDFPage_New */
    pdf_obj* pageobj;
    fz_rect bounds;         /* the page's own space: top-left origin, rotation applied */
    fz_matrix user_to_page; /* PDF user space to that space */
    int index;
    ov_object** objects;
    int n_objects, cap_objects;
} ov_page;

typedef struct {
    int w, h, stride, format, owned;
    unsigned char* buf;
} ov_bitmap;

/* One render or text page under the calling thread's limits (OVISTO_SetLimits): the
   cookie goes to MuPDF; a watchdog thread sets its abort flag on cancel, time-out or too
   much work, the allocator on too much memory. Between begin and end the run is listed
   where OVISTO_AbortAll finds it. */
typedef struct ov_run {
    fz_cookie cookie;
    int (*should_abort)(void* user);
    void* user;
    unsigned long long deadline_ms; /* monotonic; 0 for none */
    unsigned long max_operations; /* graphics objects the device may be handed */
    unsigned long operations;
    fz_device saved; /* the device's own calls, while ov_run_watch_device has them */
    int reason; /* OVISTO_ABORT_*, set once */
    struct ov_run* prev;
    struct ov_run* next;
} ov_run;

void ov_run_begin(ov_run* run);
/* Routes the device's drawing calls through the run: each counts as one operation, and
   an aborted run stops at the next one (MuPDF stops at the next operator on its own, but
   not inside a form drawn from a form). */
void ov_run_watch_device(ov_run* run, fz_device* dev);
/* Ends the run; its abort reason becomes the thread's OVISTO_GetLastAbort. */
int ov_run_end(ov_run* run);

/* One character of a text page; a line break between two lines is two generated characters
   "\r\n" with line -1 and no box. */
typedef struct {
    int c;
    int line; /* counts up from 0, one for each line; -1 for generated characters */
    fz_rect box;
} ov_char;

/* The height readers give the characters of one font: its dictionary's ascent and descent per
   unit of size (descent below the baseline is negative). The font is held while the page's
   characters are boxed, so its address names it. */
typedef struct {
    fz_font* font;
    pdf_font_desc* held;
    float ascent, descent;
} ov_metrics;

/* A box for a character the structured-text device made: its quad's bounds, and on a level
   line going right, the height from the metrics of the first of `m` with its font. */
static inline fz_rect ov_char_box(fz_point dir, fz_quad quad, fz_point origin, float size, const ov_metrics* m) {
    /* fz_rect_from_quad's comparisons in its order (what NaN and signed zeros come out as
       depends on it), without a call a character. */
    fz_rect box;
    box.x0 = fz_min(fz_min(quad.ll.x, quad.lr.x), fz_min(quad.ul.x, quad.ur.x));
    box.y0 = fz_min(fz_min(quad.ll.y, quad.lr.y), fz_min(quad.ul.y, quad.ur.y));
    box.x1 = fz_max(fz_max(quad.ll.x, quad.lr.x), fz_max(quad.ul.x, quad.ur.x));
    box.y1 = fz_max(fz_max(quad.ll.y, quad.lr.y), fz_max(quad.ul.y, quad.ur.y));
    if (m && !(fabsf(dir.y) > 1e-3f || dir.x <= 0)) {
        box.y0 = origin.y - m->ascent * size;
        box.y1 = origin.y - m->descent * size;
    }
    return box;
}

/* The characters of a plain page read straight from its content stream, line breaks and
   boxes included, as the text page would make them of what the structured-text device makes
   of MuPDF's interpreter. */
typedef struct {
    ov_char* chars;
    int n, cap;
    const ov_metrics* metrics; /* the page's fonts' metrics, for the boxes */
    int n_metrics;
    int rtl; /* some character may be written right to left (of ActualText: glyphs' are not read so) */
} ov_text_chars;

/* 1 when `out` holds the page's characters (or the run stopped: the caller asks it), 0 when
   the page holds something read only by the interpreter. */
int ov_text_direct(fz_context* ctx, ov_page* p, ov_run* run, ov_text_chars* out);
/* What the page's annotations and form fields show, read straight as `ov_text_direct` reads
   the content (no metrics: their boxes are the text device's): 1 done, 0 for the interpreter. */
int ov_text_direct_annotations(fz_context* ctx, ov_page* p, ov_run* run, ov_text_chars* out);
void ov_text_chars_free(fz_context* ctx, ov_text_chars* out);
/* Lets go of what reading pages straight keeps with the document: its font code tables and
   its inflater. */
void ov_forget_text_state(fz_context* ctx, ov_document* d);

/* A font of the page's text, as pdf_load_font loads it and keeps it in the store, at less cost
   (pdfium_text_fonts.c). */
pdf_font_desc* ov_load_text_font(fz_context* ctx, ov_document* d, pdf_obj* rdb, pdf_obj* obj);
/* Loads so the fonts the page's annotations and form fields show their text with. */
void ov_load_annotation_fonts(fz_context* ctx, ov_page* p);
void ov_forget_text_fonts(fz_context* ctx, ov_document* d);

/* Watches the calling thread's MuPDF warnings between begin and end: end says whether one
   told of a stream read only up to broken data. */
void ov_stream_watch_begin(fz_context* ctx);
int ov_stream_watch_end(fz_context* ctx);

/* The calling thread's context, made on first use; none before FPDF_InitLibrary. */
fz_context* ov_ctx(void);
void ov_set_error(unsigned long code);
fz_matrix ov_page_to_device(const ov_page* p, int start_x, int start_y, int size_x, int size_y, int rotate);
void ov_free_objects(ov_page* p);
/* A stream over the file at `path`, read through a window of its own. */
fz_stream* ov_open_file(fz_context* ctx, const char* path);
/* Lets go of the page map before the page tree changes. */
void ov_drop_page_tree(fz_context* ctx, ov_document* d);

#endif
