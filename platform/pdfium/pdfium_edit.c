/* libpdfium.so over MuPDF: building a new document from page objects, and saving.
   Objects are kept as plain records until FPDFPage_GenerateContent writes the page's
   content stream and resources from them; fonts are embedded whole as CID TrueType
   fonts (Identity-H, glyph ids in the content) with a ToUnicode map, so the text stays
   searchable and extractable. */
#include "platform/pdfium/pdfium_internal.h"

#include "platform/pdfium/pdfium_hb.h"
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds PDF pages from rectangles, paths, text and images, and adds link annotations. Callers
   create objects, set colour, matrix and contents on them, and hand them to a page, which then
   owns them. FPDFPage_GenerateContent turns the page's list into operators and resource
   dictionaries, so changes made to an object after that call need another one before
   FPDF_SaveAsCopy can see them. Fonts and images take their resource names from one counter in the
   document. MuPDF errors are caught inside each exported function and come back as 0 or NULL. */
static ov_object* new_object(ov_object_kind kind) {
    ov_object* o = (ov_object*)calloc(1, sizeof *o);
    if (!o) return NULL;
    o->kind = kind;
    o->m = fz_identity;
    /* calloc leaves the colours at 0, which is black, so only the alpha bytes need setting. At 255
       both are opaque and put_alpha writes nothing for the object. */
    o->fill[3] = o->stroke[3] = 255;
    o->stroke_width = 1;
    return o;
}

static void free_object(fz_context* ctx, ov_object* o) {
    if (!o) return;
    /* An image object holds its own counted reference to the PDF stream. Callers that pass a NULL
       ctx free only the plain memory, which is enough for a path that never had an image. */
    if (ctx && o->image) pdf_drop_obj(ctx, o->image);
    free(o->ops);
    free(o->gids);
    free(o->chars);
    free(o->origins);
    free(o->text);
    free(o->clusters);
    free(o);
}

/* Clears what OVISTO_Text_SetGlyphs stored. FPDFPage_GenerateContent picks the shaped route when
   origins is set, so plain text must not be left with old origins beside its new glyph ids. */
static void drop_shaping(ov_object* o) {
    free(o->origins);
    free(o->text);
    free(o->clusters);
    o->origins = NULL;
    o->text = o->clusters = NULL;
    o->n_text = 0;
}

/* Frees the inserted objects together with the list. The pointer and both counts are reset, so a
   second call finds nothing to free and the page can take new objects. */
void ov_free_objects(ov_page* p) {
    fz_context* ctx = ov_ctx();
    for (int i = 0; i < p->n_objects; ++i) free_object(ctx, p->objects[i]);
    free(p->objects);
    p->objects = NULL;
    p->n_objects = p->cap_objects = 0;
}

/* Appends one path operator, growing the array 4, 8, 16 and so on. On failure it returns 0 with
   the existing operators untouched, because the array pointer and capacity change only after
   realloc succeeds. */
static int add_op(ov_object* o, int op, float a, float b, float c, float d) {
    if (o->n_ops == o->cap_ops) {
        int ncap = o->cap_ops ? o->cap_ops * 2 : 4;
        if (ncap > OV_MAX_OBJECTS) return 0;
        ov_path_op* n = (ov_path_op*)realloc(o->ops, sizeof(ov_path_op) * (size_t)ncap);
        if (!n) return 0;
        o->ops = n;
        o->cap_ops = ncap;
    }
    ov_path_op* p = &o->ops[o->n_ops++];
    /* The operator code is also the letter written to the content stream for 'm' and 'l'. 'r' is
       the exception: it stands for the four-number re operator, and the content writer tests for
       it by name. */
    p->op = op;
    p->v[0] = a;
    p->v[1] = b;
    p->v[2] = c;
    p->v[3] = d;
    return 1;
}

/* --- pages */

FPDF_PAGE FPDFPage_New(FPDF_DOCUMENT document, int page_index, double width, double height) {
    ov_document* d = (ov_document*)document;
    fz_context* ctx = ov_ctx();
    /* Writing the tests as !(width > 0) rejects NaN as well as zero and negative sizes, since a
       comparison with NaN is false. */
    if (!d || !ctx || !(width > 0) || !(height > 0) || width > 14400 || height > 14400) return NULL;
    ov_page* p = (ov_page*)calloc(1, sizeof *p);
    if (!p) return NULL;
    pdf_obj* resources = NULL;
    fz_buffer* contents = NULL;
    pdf_obj* page = NULL;
    /* fz_try is built on setjmp, so a local assigned inside it can lose its value when an error
       jumps out. fz_var keeps these pointers valid for the cleanup code. A return out of the try
       block would skip MuPDF's unwinding, which is why success is carried in a flag. */
    fz_var(resources);
    fz_var(contents);
    fz_var(page);
    int ok = 1;
    fz_try(ctx) {
        /* The cached page tree is dropped before counting and inserting, since the insertion below
           changes the page order it describes. */
        ov_drop_page_tree(ctx, d);
        int count = pdf_count_pages(ctx, d->pdf);
        /* An index outside the document means append. With 3 pages, both -1 and 9 become 3, while
           0 to 3 are taken as given. */
        if (page_index < 0 || page_index > count) page_index = count;
        resources = pdf_new_dict(ctx, d->pdf, 4);
        contents = fz_new_buffer(ctx, 16);
        page = pdf_add_page(ctx, d->pdf, fz_make_rect(0, 0, (float)width, (float)height), 0, resources, contents);
        pdf_insert_page(ctx, d->pdf, page_index, page);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, resources);
        fz_drop_buffer(ctx, contents);
    }
    fz_catch(ctx) ok = 0;
    if (!ok) {
        pdf_drop_obj(ctx, page);
        free(p);
        ov_set_error(FPDF_ERR_UNKNOWN);
        return NULL;
    }
    /* The page keeps the reference that pdf_add_page returned. The matrix set below maps y to
       height - y: on a page 792 high, a point at y = 700 in user space lies at 92 from the top. */
    p->doc = d;
    p->pageobj = page;
    p->index = page_index;
    p->bounds = fz_make_rect(0, 0, (float)width, (float)height);
    /* User space has its origin bottom-left; the page's own space top-left. */
    p->user_to_page = fz_make_matrix(1, 0, 0, -1, 0, (float)height);
    return (FPDF_PAGE)p;
}

/* Passes ownership of the object to the page, which frees it in ov_free_objects. Insertion order
   is drawing order, so later objects cover earlier ones. Nothing checks for duplicates: an object
   must be inserted once only, or it would be freed twice. */
void FPDFPage_InsertObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_object) {
    ov_page* p = (ov_page*)page;
    ov_object* o = (ov_object*)page_object;
    if (!p || !o) return;
    if (p->n_objects == p->cap_objects) {
        int ncap = p->cap_objects ? p->cap_objects * 2 : 16;
        if (ncap > OV_MAX_OBJECTS) return;
        ov_object** n = (ov_object**)realloc(p->objects, sizeof(ov_object*) * (size_t)ncap);
        if (!n) return;
        p->objects = n;
        p->cap_objects = ncap;
    }
    p->objects[p->n_objects++] = o;
}

/* For objects that were never inserted. One that is in a page's list is freed with that list, so
   destroying it here as well would free it twice. */
void FPDFPageObj_Destroy(FPDF_PAGEOBJECT page_object) { free_object(ov_ctx(), (ov_object*)page_object); }

/* --- paths */

FPDF_PAGEOBJECT FPDFPageObj_CreateNewRect(float x, float y, float w, float h) {
    ov_object* o = new_object(OV_RECT_PATH);
    /* A rectangle is an ordinary path whose first operator is 'r', so further moves and lines can
       be added to it. NULL is enough as the context for the cleanup, as no PDF object is attached
       yet. */
    if (o && !add_op(o, 'r', x, y, w, h)) {
        free_object(NULL, o);
        return NULL;
    }
    return (FPDF_PAGEOBJECT)o;
}

FPDF_PAGEOBJECT FPDFPageObj_CreateNewPath(float x, float y) {
    ov_object* o = new_object(OV_PATH);
    /* The path begins with a move because a PDF line operator needs a current point.
       FPDFPath_LineTo can therefore be called straight after creation. */
    if (o && !add_op(o, 'm', x, y, 0, 0)) {
        free_object(NULL, o);
        return NULL;
    }
    return (FPDF_PAGEOBJECT)o;
}

FPDF_BOOL FPDFPath_MoveTo(FPDF_PAGEOBJECT path, float x, float y) {
    ov_object* o = (ov_object*)path;
    return o && (o->kind == OV_PATH || o->kind == OV_RECT_PATH) && add_op(o, 'm', x, y, 0, 0);
}

FPDF_BOOL FPDFPath_LineTo(FPDF_PAGEOBJECT path, float x, float y) {
    ov_object* o = (ov_object*)path;
    return o && (o->kind == OV_PATH || o->kind == OV_RECT_PATH) && add_op(o, 'l', x, y, 0, 0);
}

/* Stores how the path is painted. Until this is called both settings are 0 and the content writer
   ends the path with n, so the path draws nothing. */
FPDF_BOOL FPDFPath_SetDrawMode(FPDF_PAGEOBJECT path, int fillmode, FPDF_BOOL stroke) {
    ov_object* o = (ov_object*)path;
    if (!o || (o->kind != OV_PATH && o->kind != OV_RECT_PATH) || fillmode < 0 || fillmode > 2) return 0;
    o->fill_mode = fillmode;
    o->do_stroke = stroke != 0;
    return 1;
}

/* --- colours and placement */

static int set_rgba(unsigned char* dst, unsigned int r, unsigned int g, unsigned int b, unsigned int a) {
    if (r > 255 || g > 255 || b > 255 || a > 255) return 0;
    dst[0] = (unsigned char)r;
    dst[1] = (unsigned char)g;
    dst[2] = (unsigned char)b;
    dst[3] = (unsigned char)a;
    return 1;
}

FPDF_BOOL FPDFPageObj_SetFillColor(FPDF_PAGEOBJECT page_object, unsigned int R, unsigned int G, unsigned int B,
                                   unsigned int A) {
    ov_object* o = (ov_object*)page_object;
    return o && set_rgba(o->fill, R, G, B, A);
}

FPDF_BOOL FPDFPageObj_SetStrokeColor(FPDF_PAGEOBJECT page_object, unsigned int R, unsigned int G,
                                     unsigned int B, unsigned int A) {
    ov_object* o = (ov_object*)page_object;
    return o && set_rgba(o->stroke, R, G, B, A);
}

FPDF_BOOL FPDFPageObj_SetStrokeWidth(FPDF_PAGEOBJECT page_object, float width) {
    ov_object* o = (ov_object*)page_object;
    if (!o || !(width >= 0)) return 0;
    o->stroke_width = width;
    /* Paths write their width in any case, but text writes it only when this flag is set.
       Otherwise text outlines use the width already in the graphics state. */
    o->have_stroke_width = 1;
    return 1;
}

void FPDFPageObj_Transform(FPDF_PAGEOBJECT page_object, double a, double b, double c, double d, double e,
                           double f) {
    ov_object* o = (ov_object*)page_object;
    if (!o) return;
    /* The new matrix is applied after those already stored. Moving by (10, 0) and then scaling by
       2 takes the point (0, 0) to (20, 0), whereas the opposite order gives (10, 0). */
    o->m = fz_concat(o->m, fz_make_matrix((float)a, (float)b, (float)c, (float)d, (float)e, (float)f));
}

/* --- fonts and text */

FPDF_FONT FPDFText_LoadFont(FPDF_DOCUMENT document, const uint8_t* data, uint32_t size, int font_type,
                            FPDF_BOOL cid) {
    ov_document* d = (ov_document*)document;
    fz_context* ctx = ov_ctx();
    (void)cid; /* every font is embedded as a CID font: the content holds glyph ids */
    if (!d || !ctx || !data || size == 0 || (font_type != FPDF_FONT_TRUETYPE && font_type != FPDF_FONT_TYPE1))
        return NULL;
    /* The list is grown before the font is built, so the append at the end cannot fail once the
       PDF object and the copies exist. */
    if (d->n_fonts == d->cap_fonts) {
        int ncap = d->cap_fonts ? d->cap_fonts * 2 : 8;
        if (ncap > 65536) return NULL;
        ov_font** n = (ov_font**)realloc(d->fonts, sizeof(ov_font*) * (size_t)ncap);
        if (!n) return NULL;
        d->fonts = n;
        d->cap_fonts = ncap;
    }
    ov_font* f = (ov_font*)calloc(1, sizeof *f);
    if (!f) return NULL;
    fz_buffer* buf = NULL;
    fz_font* font = NULL;
    fz_var(buf);
    fz_var(font);
    int ok = 1;
    fz_try(ctx) {
        /* MuPDF gets its own copy of the bytes. The HarfBuzz blob below reads the caller's memory
           directly, which is fine because blob and face are both destroyed before this function
           returns. */
        buf = fz_new_buffer_from_copied_data(ctx, data, size);
        font = fz_new_font_from_buffer(ctx, NULL, buf, 0, 0);
        const ov_hb_api* hb = ov_hb();
        if (!hb) fz_throw(ctx, FZ_ERROR_GENERIC, "HarfBuzz cannot be loaded");
        hb_blob_t* blob = hb->hb_blob_create((const char*)data, size, HB_MEMORY_MODE_READONLY, NULL, NULL);
        hb_face_t* face = hb->hb_face_create(blob, 0);
        f->n_glyphs = (int)hb->hb_face_get_glyph_count(face);
        hb->hb_face_destroy(face);
        hb->hb_blob_destroy(blob);
        /* Text objects hold glyph ids as 16-bit values and the content stream writes them as four
           hex digits, so ids must stay within 0 to 65535. That allows 65536 glyphs at most. */
        if (f->n_glyphs <= 0 || f->n_glyphs > 65536) fz_throw(ctx, FZ_ERROR_GENERIC, "no glyphs");
        /* Reserves the indirect object now, so pages can name the font in their resources before
           its contents are written. FPDF_SaveAsCopy calls ov_write_fonts for created documents
           just before writing the file. */
        f->ref = pdf_add_new_dict(ctx, d->pdf, 8);
    }
    fz_always(ctx) fz_drop_buffer(ctx, buf);
    fz_catch(ctx) ok = 0;
    if (ok) {
        f->data = (unsigned char*)malloc(size);
        /* unicode and used have one entry per glyph and are indexed by glyph id. This is why
           OVISTO_Text_SetGlyphs refuses an id that is not below n_glyphs. */
        f->unicode = (int*)calloc((size_t)f->n_glyphs, sizeof(int));
        f->used = (unsigned char*)calloc((size_t)f->n_glyphs, 1);
        ok = f->data && f->unicode && f->used;
    }
    if (!ok) {
        /* ref lives in the calloc'ed record, so it survives an error jump and is either NULL or a
           real reference here. The drop and free calls accept NULL, so one cleanup serves every
           point of failure. */
        pdf_drop_obj(ctx, f->ref);
        fz_drop_font(ctx, font);
        free(f->data);
        free(f->unicode);
        free(f->used);
        free(f);
        ov_set_error(FPDF_ERR_UNKNOWN);
        return NULL;
    }
    memcpy(f->data, data, size);
    f->size = size;
    f->doc = d;
    f->font = font;
    /* The counter is shared with images, so a font and two images loaded in turn are named F1, Im2
       and Im3. Numbers are not reused within a document. */
    snprintf(f->name, sizeof f->name, "F%d", ++d->next_resource);
    d->fonts[d->n_fonts++] = f;
    return (FPDF_FONT)f;
}

/* The document owns its fonts (text objects refer to them until it is saved); closing
   the handle releases nothing early. */
void FPDFFont_Close(FPDF_FONT font) { (void)font; }

FPDF_PAGEOBJECT FPDFPageObj_CreateTextObj(FPDF_DOCUMENT document, FPDF_FONT font, float font_size) {
    /* A positive size is a precondition of put_glyph, which divides pen movements by it. The test
       also turns away NaN. */
    if (!document || !font || !(font_size > 0)) return NULL;
    ov_object* o = new_object(OV_TEXT);
    if (!o) return NULL;
    o->doc = (ov_document*)document;
    /* The font is borrowed, not counted. It belongs to the document, so the text object must not
       be used for output after the document has released its fonts. */
    o->font = (ov_font*)font;
    o->size = font_size;
    o->fill[0] = o->fill[1] = o->fill[2] = 0;
    return (FPDF_PAGEOBJECT)o;
}

/* The character at text[*i] of n UTF-16 code units, a surrogate pair taken whole (*i is left on
   its second half); a lone surrogate comes back as it stands. */
static int utf16_at(FPDF_WIDESTRING text, int* i, int n) {
    int c = text[*i];
    if (c >= 0xD800 && c <= 0xDBFF && *i + 1 < n && text[*i + 1] >= 0xDC00 && text[*i + 1] <= 0xDFFF) {
        /* For the pair D83D DE00, 0x3D shifted left by 10 is 0xF400 and the second half adds
           0x200. With 0x10000 this gives 0x1F600. */
        c = 0x10000 + ((c - 0xD800) << 10) + (text[*i + 1] - 0xDC00);
        ++*i;
    }
    return c;
}

/* Maps each character to one glyph through the font, with no shaping. gids and chars run in
   parallel, and both are built in full before the old ones are freed, so a failure leaves the
   former text in place. Empty text is accepted and leaves no glyphs. */
FPDF_BOOL FPDFText_SetText(FPDF_PAGEOBJECT text_object, FPDF_WIDESTRING text) {
    ov_object* o = (ov_object*)text_object;
    fz_context* ctx = ov_ctx();
    if (!o || o->kind != OV_TEXT || !text || !ctx) return 0;
    int n = 0;
    while (text[n]) ++n;
    /* A surrogate pair yields one entry from two code units, so n entries are enough. The extra
       one keeps the request above zero bytes for empty text, as malloc(0) may return NULL and look
       like a failure. */
    unsigned short* gids = (unsigned short*)malloc(sizeof(unsigned short) * (size_t)(n + 1));
    int* chars = (int*)malloc(sizeof(int) * (size_t)(n + 1));
    if (!gids || !chars) {
        free(gids);
        free(chars);
        return 0;
    }
    int k = 0, ok = 1;
    fz_try(ctx) {
        for (int i = 0; i < n; ++i) {
            const int c = utf16_at(text, &i, n);
            chars[k] = c;
            /* fz_encode_character gives 0 for a character the font lacks. The character itself
               stays in chars, from which put_actual_text later recovers it. */
            gids[k++] = (unsigned short)fz_encode_character(ctx, o->font->font, c);
        }
    }
    fz_catch(ctx) ok = 0;
    if (!ok) {
        free(gids);
        free(chars);
        return 0;
    }
    free(o->gids);
    free(o->chars);
    drop_shaping(o);
    o->gids = gids;
    o->chars = chars;
    o->n_gids = k;
    return 1;
}

/* Stores glyphs that the caller has already shaped. origins holds x, y pairs in text space, and
   clusters gives, for each glyph, the index of the UTF-16 code unit where its letters start.
   Everything is checked and copied first, so a refusal changes nothing in the object. */
FPDF_BOOL OVISTO_Text_SetGlyphs(FPDF_PAGEOBJECT text_object, const uint32_t* glyphs, const float* origins,
                                const uint32_t* clusters, int count, FPDF_WIDESTRING text, int text_len) {
    ov_object* o = (ov_object*)text_object;
    if (!o || o->kind != OV_TEXT || !o->font || !glyphs || !origins || !clusters || !text || count <= 0 ||
        count > OV_MAX_OBJECTS || text_len <= 0 || text_len > OV_MAX_OBJECTS)
        return 0;
    /* These checks carry the later code: ids index per-glyph arrays and fit 16 bits, clusters
       index unit_char, and finite origins keep infinity and NaN out of the content stream. */
    for (int i = 0; i < count; ++i)
        if (glyphs[i] >= (uint32_t)o->font->n_glyphs || clusters[i] >= (uint32_t)text_len || !isfinite(origins[2 * i]) ||
            !isfinite(origins[2 * i + 1]))
            return 0;
    unsigned short* gids = (unsigned short*)malloc(sizeof(unsigned short) * (size_t)count);
    float* at = (float*)malloc(sizeof(float) * 2 * (size_t)count);
    int* cl = (int*)malloc(sizeof(int) * (size_t)count);
    int* chars = (int*)malloc(sizeof(int) * (size_t)text_len);
    int* unit_char = (int*)malloc(sizeof(int) * (size_t)text_len); /* code unit to character index */
    if (!gids || !at || !cl || !chars || !unit_char) {
        free(gids), free(at), free(cl), free(chars), free(unit_char);
        return 0;
    }
    int n = 0;
    for (int i = 0; i < text_len; ++i) {
        /* Written before utf16_at moves i, and again after it, so both halves of a pair get the
           same character index. For a letter, a pair and a letter the units 0 to 3 map to 0, 1, 1,
           2, and n ends at 3. */
        unit_char[i] = n;
        const int c = utf16_at(text, &i, text_len);
        unit_char[i] = n; /* a pair's second half */
        chars[n++] = c;
    }
    for (int i = 0; i < count; ++i) {
        gids[i] = (unsigned short)glyphs[i];
        at[2 * i] = origins[2 * i];
        at[2 * i + 1] = origins[2 * i + 1];
        /* From here on clusters count characters, not code units, so they index o->text directly.
           In the example above a glyph with cluster 3 is stored as 2. */
        cl[i] = unit_char[clusters[i]];
    }
    free(unit_char);
    free(o->gids);
    free(o->chars);
    drop_shaping(o);
    o->gids = gids;
    /* Shaped glyphs have no one-to-one characters, so chars stays NULL and the letters are found
       through text and clusters. Code that reads chars has to allow for this. */
    o->chars = NULL;
    o->n_gids = count;
    o->origins = at;
    o->text = chars;
    o->n_text = n;
    o->clusters = cl;
    return 1;
}

FPDF_BOOL FPDFTextObj_SetTextRenderMode(FPDF_PAGEOBJECT text, int render_mode) {
    ov_object* o = (ov_object*)text;
    if (!o || o->kind != OV_TEXT || render_mode < 0 || render_mode > 7) return 0;
    o->render_mode = render_mode;
    return 1;
}

/* --- images */

FPDF_PAGEOBJECT FPDFPageObj_NewImageObj(FPDF_DOCUMENT document) {
    if (!document) return NULL;
    ov_object* o = new_object(OV_IMAGE);
    if (o) o->doc = (ov_document*)document;
    return (FPDF_PAGEOBJECT)o;
}

/* Copies the bitmap into a new image in the PDF, so the bitmap may be changed or freed afterwards.
   The object's former image is released only after the new one has been added. */
FPDF_BOOL FPDFImageObj_SetBitmap(FPDF_PAGE* pages, int count, FPDF_PAGEOBJECT image_object, FPDF_BITMAP bitmap) {
    (void)pages;
    (void)count;
    ov_object* o = (ov_object*)image_object;
    ov_bitmap* b = (ov_bitmap*)bitmap;
    fz_context* ctx = ov_ctx();
    if (!o || o->kind != OV_IMAGE || !b || !ctx) return 0;
    if (b->format != FPDFBitmap_BGRA && b->format != FPDFBitmap_BGRx && b->format != FPDFBitmap_BGR &&
        b->format != FPDFBitmap_Gray)
        return 0;
    fz_pixmap* rgb = NULL;
    fz_pixmap* alpha = NULL;
    fz_image* mask = NULL;
    fz_image* image = NULL;
    pdf_obj* ref = NULL;
    fz_var(rgb);
    fz_var(alpha);
    fz_var(mask);
    fz_var(image);
    fz_var(ref);
    int ok = 1;
    fz_try(ctx) {
        int has_alpha = 0;
        /* A grey bitmap stays grey: one sample a pixel, not three. */
        const int grey = b->format == FPDFBitmap_Gray;
        rgb = fz_new_pixmap(ctx, grey ? fz_device_gray(ctx) : fz_device_rgb(ctx), b->w, b->h, NULL, 0);
        if (b->format == FPDFBitmap_BGRA) alpha = fz_new_pixmap(ctx, NULL, b->w, b->h, NULL, 1);
        for (int y = 0; y < b->h; ++y) {
            /* Source and destination rows each advance by their own stride, as either may be
               padded beyond the width of its pixels. */
            const unsigned char* src = b->buf + (size_t)y * (size_t)b->stride;
            unsigned char* dst = rgb->samples + (size_t)y * (size_t)rgb->stride;
            unsigned char* am = alpha ? alpha->samples + (size_t)y * (size_t)alpha->stride : NULL;
            for (int x = 0; x < b->w; ++x) {
                if (grey) {
                    dst[x] = src[x];
                    continue;
                }
                int bpp = b->format == FPDFBitmap_BGR ? 3 : 4;
                const unsigned char* s = src + (size_t)x * (size_t)bpp;
                /* Blue comes first in the bitmap and red first in the PDF samples, so the bytes
                   10, 20, 30 are stored as 30, 20, 10. The fourth byte of BGRx is skipped. */
                dst[3 * x] = s[2];
                dst[3 * x + 1] = s[1];
                dst[3 * x + 2] = s[0];
                if (am) {
                    am[x] = s[3];
                    if (s[3] != 255) has_alpha = 1;
                }
            }
        }
        /* A soft mask is added only when some pixel is not fully opaque. A BGRA bitmap whose alpha
           is 255 throughout is stored as plain RGB, without a second image. */
        if (has_alpha) mask = fz_new_image_from_pixmap(ctx, alpha, NULL);
        image = fz_new_image_from_pixmap(ctx, rgb, mask);
        ref = pdf_add_image(ctx, o->doc->pdf, image);
    }
    fz_always(ctx) {
        /* These are this function's own references. The images hold theirs to the mask and pixmaps
           they use, so dropping here is right on success as well as on failure. */
        fz_drop_image(ctx, image);
        fz_drop_image(ctx, mask);
        fz_drop_pixmap(ctx, alpha);
        fz_drop_pixmap(ctx, rgb);
    }
    fz_catch(ctx) ok = 0;
    if (!ok) return 0;
    if (o->image) pdf_drop_obj(ctx, o->image);
    o->image = ref;
    /* A new picture gets a new name. Objects made earlier by OVISTO_ImageObj_Share keep the old
       name and the old stream, so replacing the image here does not alter them. */
    snprintf(o->name, sizeof o->name, "Im%d", ++o->doc->next_resource);
    return 1;
}

/* The stream of a grey or RGB JPEG written from its header alone; NULL for another kind. The
   library's own image adding would decode the whole picture to compare it with those already
   in the file. */
static pdf_obj* jpeg_stream(fz_context* ctx, pdf_document* pdf, fz_image* image, fz_buffer* bytes) {
    /* Pictures that do not meet every condition, such as a four-component JPEG, give NULL.
       FPDFImageObj_LoadJpegFileInline then falls back on pdf_add_image. */
    fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, image);
    if (!cb || cb->params.type != FZ_IMAGE_JPEG || image->bpc != 8 || (image->n != 1 && image->n != 3) ||
        image->imagemask || image->mask || image->use_decode)
        return NULL;
    pdf_obj* dict = pdf_new_dict(ctx, pdf, 8);
    pdf_obj* ref = NULL;
    fz_try(ctx) {
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
        pdf_dict_put_int(ctx, dict, PDF_NAME(Width), image->w);
        pdf_dict_put_int(ctx, dict, PDF_NAME(Height), image->h);
        pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), image->n == 1 ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB));
        pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(DCTDecode));
        /* ColorTransform is written only when the JPEG states 0 or 1. For other values the key is
           left out, so that a reader applies its default. */
        if (cb->params.u.jpeg.color_transform == 0 || cb->params.u.jpeg.color_transform == 1) {
            pdf_obj* parms = pdf_dict_put_dict(ctx, dict, PDF_NAME(DecodeParms), 1);
            pdf_dict_put_int(ctx, parms, PDF_NAME(ColorTransform), cb->params.u.jpeg.color_transform);
        }
        /* The final 1 says the bytes are already encoded as the dictionary's Filter describes, so
           MuPDF stores them unchanged. */
        ref = pdf_add_stream(ctx, pdf, bytes, dict, 1);
    }
    fz_always(ctx) pdf_drop_obj(ctx, dict);
    fz_catch(ctx) fz_rethrow(ctx);
    return ref;
}

/* JPEG bytes go in as they are: a DCT stream, never decoded. */
FPDF_BOOL FPDFImageObj_LoadJpegFileInline(FPDF_PAGE* pages, int count, FPDF_PAGEOBJECT image_object,
                                          FPDF_FILEACCESS* file_access) {
    (void)pages;
    (void)count;
    ov_object* o = (ov_object*)image_object;
    fz_context* ctx = ov_ctx();
    if (!o || o->kind != OV_IMAGE || !file_access || !file_access->m_GetBlock || !ctx) return 0;
    const unsigned long len = file_access->m_FileLen;
    /* The length must lie between 4 bytes and 1 GiB. It is checked before malloc because it comes
       straight from the caller's structure. */
    if (len < 4 || len > ((unsigned long)1 << 30)) return 0;
    unsigned char* bytes = (unsigned char*)malloc(len);
    if (!bytes) return 0;
    /* The whole file is read in one call from offset 0. A JPEG starts with the bytes FF D8, so a
       PNG, which starts with 89 50, is turned away before MuPDF sees it. */
    if (!file_access->m_GetBlock(file_access->m_Param, 0, bytes, len) || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        free(bytes);
        return 0;
    }
    fz_buffer* buf = NULL;
    fz_image* image = NULL;
    pdf_obj* ref = NULL;
    fz_var(buf);
    fz_var(image);
    fz_var(ref);
    int ok = 1;
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, bytes, len);
        image = fz_new_image_from_buffer(ctx, buf);
        ref = jpeg_stream(ctx, o->doc->pdf, image, buf);
        if (!ref) ref = pdf_add_image(ctx, o->doc->pdf, image);
    }
    fz_always(ctx) {
        fz_drop_image(ctx, image);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) ok = 0;
    free(bytes);
    if (!ok) return 0;
    if (o->image) pdf_drop_obj(ctx, o->image);
    o->image = ref;
    snprintf(o->name, sizeof o->name, "Im%d", ++o->doc->next_resource);
    return 1;
}

/* Compressed samples go in as they are, never decoded: the image's stream is written here
   rather than through the library's image adding, which decodes every image to compare it
   with those already in the file. */
FPDF_BOOL OVISTO_ImageObj_LoadFlate(FPDF_PAGEOBJECT image_object, int width, int height, int bits, int colors,
                                    const unsigned char* data, unsigned long len) {
    ov_object* o = (ov_object*)image_object;
    fz_context* ctx = ov_ctx();
    if (!o || o->kind != OV_IMAGE || !ctx || !data || len == 0 || width <= 0 || height <= 0) return 0;
    /* Grey may have 1, 2, 4 or 8 bits a sample, while RGB must have 8. Other combinations are
       refused, since the dictionary below describes only these two colour spaces. */
    if (!((colors == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) || (colors == 3 && bits == 8)))
        return 0;
    pdf_document* pdf = o->doc->pdf;
    fz_buffer* buf = NULL;
    pdf_obj* dict = NULL;
    pdf_obj* ref = NULL;
    fz_var(buf);
    fz_var(dict);
    fz_var(ref);
    int ok = 1;
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, data, len);
        dict = pdf_new_dict(ctx, pdf, 8);
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
        pdf_dict_put_int(ctx, dict, PDF_NAME(Width), width);
        pdf_dict_put_int(ctx, dict, PDF_NAME(Height), height);
        pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), colors == 1 ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB));
        pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), bits);
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        pdf_obj* parms = pdf_dict_put_dict(ctx, dict, PDF_NAME(DecodeParms), 4);
        /* Predictor 15 means PNG filtering: each inflated row starts with a filter byte. A grey
           row 10 pixels wide at 1 bit takes 1 + 2 bytes, and an RGB row 1 + 30. Nothing here
           inflates the data to compare it with width and height, so the caller must supply rows of
           that form. */
        pdf_dict_put_int(ctx, parms, PDF_NAME(Predictor), 15);
        pdf_dict_put_int(ctx, parms, PDF_NAME(Colors), colors);
        pdf_dict_put_int(ctx, parms, PDF_NAME(BitsPerComponent), bits);
        pdf_dict_put_int(ctx, parms, PDF_NAME(Columns), width);
        ref = pdf_add_stream(ctx, pdf, buf, dict, 1);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, dict);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) ok = 0;
    if (!ok) return 0;
    if (o->image) pdf_drop_obj(ctx, o->image);
    o->image = ref;
    snprintf(o->name, sizeof o->name, "Im%d", ++o->doc->next_resource);
    return 1;
}

/* Makes a second object that draws the same PDF stream, so a repeated picture is stored once. Only
   the document, image and name are carried over; the matrix and alpha start from their defaults. */
FPDF_PAGEOBJECT OVISTO_ImageObj_Share(FPDF_PAGEOBJECT image_object) {
    ov_object* src = (ov_object*)image_object;
    fz_context* ctx = ov_ctx();
    if (!src || src->kind != OV_IMAGE || !src->image || !ctx) return NULL;
    ov_object* o = new_object(OV_IMAGE);
    if (!o) return NULL;
    o->doc = src->doc;
    o->image = pdf_keep_obj(ctx, src->image);
    /* With the same name and the same stream, several copies on one page share a single entry in
       its XObject resources. */
    memcpy(o->name, src->name, sizeof o->name);
    return (FPDF_PAGEOBJECT)o;
}

/* --- content */

static void put_matrix(fz_context* ctx, fz_buffer* b, fz_matrix m) {
    fz_append_printf(ctx, b, "%g %g %g %g %g %g", m.a, m.b, m.c, m.d, m.e, m.f);
}

/* Adds a graphics state for an object that is not fully opaque and selects it with gs. An alpha of
   128 becomes 128 / 255, about 0.502. It must be called between the object's q and Q, or the
   transparency would carry on to the objects after it. */
static void put_alpha(fz_context* ctx, pdf_document* doc, pdf_obj* ext, fz_buffer* b, const ov_object* o,
                      int* serial) {
    if (o->fill[3] == 255 && o->stroke[3] == 255) return;
    char name[24];
    snprintf(name, sizeof name, "GS%d", ++*serial);
    pdf_obj* gs = pdf_new_dict(ctx, doc, 2);
    fz_try(ctx) {
        pdf_dict_put_real(ctx, gs, PDF_NAME(ca), o->fill[3] / 255.0);
        pdf_dict_put_real(ctx, gs, PDF_NAME(CA), o->stroke[3] / 255.0);
        pdf_dict_puts(ctx, ext, name, gs);
    }
    fz_always(ctx) pdf_drop_obj(ctx, gs);
    fz_catch(ctx) fz_rethrow(ctx);
    fz_append_printf(ctx, b, "/%s gs\n", name);
}

/* Characters as UTF-16BE hex digits, leaving out what is no character. */
static void put_utf16be(fz_context* ctx, fz_buffer* b, const int* chars, int n) {
    for (int k = 0; k < n; ++k) {
        const int c = chars[k];
        /* Zero, lone surrogates and values past the end of Unicode are skipped, as they have no
           valid UTF-16 form of their own. */
        if (c <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
        if (c < 0x10000) {
            fz_append_printf(ctx, b, "%04x", c);
        } else {
            const int v = c - 0x10000;
            /* Reverses utf16_at: for 0x1F600, v is 0xF600, its upper part 0x3D gives d83d and its
               lower ten bits 0x200 give de00. */
            fz_append_printf(ctx, b, "%04x%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        }
    }
}

/* A character the font has no glyph for is drawn as glyph 0, which the ToUnicode map cannot
   tell apart from another such character: the text object then says its text itself
   (ActualText, UTF-16BE), so that copying and search still find it. Whether it did. */
static int put_actual_text(fz_context* ctx, fz_buffer* b, const ov_object* o) {
    int missing = 0;
    for (int k = 0; k < o->n_gids && !missing; ++k) missing = o->gids[k] == 0 && o->chars && o->chars[k] > 0;
    if (!missing) return 0;
    /* FEFF is the byte order mark that declares the string UTF-16BE. Of the three closing brackets
       written later, the first ends the hex string and the other two the dictionary. */
    fz_append_string(ctx, b, "/Span <</ActualText <FEFF");
    put_utf16be(ctx, b, o->chars, o->n_gids);
    fz_append_string(ctx, b, ">>> BDC\n");
    /* A result of 1 obliges the caller to write EMC once the text object is closed. The pair then
       encloses BT and ET completely, as PDF requires marked content and text objects to nest. */
    return 1;
}

static int compare_ints(const void* a, const void* b) {
    const int x = *(const int*)a, y = *(const int*)b;
    /* Comparing twice yields -1, 0 or 1 without the overflow that a subtraction could cause. */
    return (x > y) - (x < y);
}

/* Letters written right to left, whose glyphs a reader of the page puts back in reading order
   from their positions. */
static int right_to_left(int c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

/* Follows the state a PDF reader would have while the glyphs of one text object are written, so
   that only differences are emitted. It starts at zero, which matches a fresh Tm and the text rise
   inside the object's own q and Q. */
typedef struct {
    fz_buffer* b;
    const ov_object* o;
    /* pen is the x position after the last glyph, and rise is the last value written with Ts. Both
       are in the units of the caller's origins. */
    float pen, rise;
    int open; /* inside a TJ array */
} ov_glyph_writer;

/* Operators cannot stand inside a TJ array, so this has to run before Ts, BDC, EMC or ET is
   written. It does nothing when no array is open. */
static void close_array(fz_context* ctx, ov_glyph_writer* w) {
    if (w->open) fz_append_string(ctx, w->b, "] TJ\n");
    w->open = 0;
}

/* One glyph with its origin at (x, y): the pen moved there within the TJ array, the text rise
   changed for a lifted or lowered glyph. */
static void put_glyph(fz_context* ctx, ov_glyph_writer* w, int gid, float x, float y) {
    if (fabsf(y - w->rise) > 0.001f) {
        close_array(ctx, w);
        fz_append_printf(ctx, w->b, "%g Ts\n", y);
        w->rise = y;
    }
    if (!w->open) fz_append_string(ctx, w->b, "[");
    w->open = 1;
    /* TJ numbers are subtracted, in thousandths of the font size, which explains the minus sign.
       At size 10 with the pen at 5 and the glyph at 6, -100 is written and moves the pen right by
       1. */
    if (fabsf(x - w->pen) > 0.001f) fz_append_printf(ctx, w->b, "%g", -(x - w->pen) * 1000.0f / w->o->size);
    fz_append_printf(ctx, w->b, "<%04x>", gid);
    const float advance = ov_font_advance(w->o->font, gid);
    /* The advance is in thousandths of the font size: 500 at size 10 moves the pen by 5. The
       estimate holds only while the widths in the written font agree with ov_font_advance. */
    w->pen = x + (advance > 0 ? advance : 0) * w->o->size / 1000.0f;
}

/* Shaped glyphs, each where the caller put it: a TJ array moves the pen where a glyph's origin
   is not where the one before left it, and a text rise lifts marks. Copy and search must give
   the letters, never the shaped forms, and readers of the page put a right-to-left line back
   in reading order letter by letter, from where each is drawn: the letters a glyph stands for
   are therefore given in the order they are seen, left to right, so that a ligature such as
   lam-alef comes back the right way round with the letters around it.
   - a glyph standing for its letters alone says them through the font's ToUnicode map;
   - one the map already gives other letters, or a cluster of several glyphs, says its letters
     as ActualText. */
static void put_glyphs(fz_context* ctx, fz_buffer* b, const ov_object* o) {
    /* Allocated before fz_try, so a failure has to free both before throwing. Inside the block the
       pointers no longer change, and fz_always can free them without fz_var. */
    int* starts = (int*)malloc(sizeof(int) * (size_t)o->n_gids);
    int* seen = (int*)malloc(sizeof(int) * (size_t)o->n_text);
    if (!starts || !seen) {
        free(starts);
        free(seen);
        fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
    }
    memcpy(starts, o->clusters, sizeof(int) * (size_t)o->n_gids);
    /* A right-to-left run in visual order has falling cluster values, so the end of a cluster
       cannot be read from the next glyph. The sorted copy lets it be looked up whatever order the
       glyphs come in. */
    qsort(starts, (size_t)o->n_gids, sizeof(int), compare_ints);
    ov_glyph_writer w = {b, o, 0, 0, 0};
    fz_try(ctx) {
        for (int i = 0; i < o->n_gids;) {
            int j = i + 1;
            while (j < o->n_gids && o->clusters[j] == o->clusters[i]) ++j;
            const int first = o->clusters[i];
            /* the cluster's characters run to the next greater start of any glyph */
            int lo = 0, hi = o->n_gids;
            /* Finds the first start greater than this cluster's. For "office" with an ffi ligature
               the clusters are 0, 1, 4, 5: cluster 1 finds 4 and so covers 3 characters. Cluster 5
               finds none and runs to the end of the text, at 6. */
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (starts[mid] <= first) lo = mid + 1;
                else hi = mid;
            }
            const int end = lo < o->n_gids ? starts[lo] : o->n_text;
            const int n = end - first;
            const int rtl = n > 1 && right_to_left(o->text[first]);
            /* Letters of a right-to-left cluster are taken backwards. A lam-alef ligature stored
               as 0644 0627 is given as 0627 0644. A single letter needs no turning. */
            for (int k = 0; k < n; ++k) seen[k] = o->text[first + (rtl ? n - 1 - k : k)];
            /* ov_font_map is asked last, so letters are offered to the font's map only for a
               single glyph that is not glyph 0. Glyph 0 serves for all missing characters and
               cannot stand for any particular one. */
            const int plain = n > 0 && j - i == 1 && o->gids[i] != 0 && ov_font_map(o->font, o->gids[i], seen, n);
            if (!plain && n > 0) {
                /* The span opens inside BT and ET and must contain whole TJ operators, so the
                   current array ends before BDC and again before EMC. */
                close_array(ctx, &w);
                fz_append_string(ctx, b, "/Span <</ActualText <FEFF");
                put_utf16be(ctx, b, seen, n);
                fz_append_string(ctx, b, ">>> BDC\n");
            }
            for (int k = i; k < j; ++k) put_glyph(ctx, &w, o->gids[k], o->origins[2 * k], o->origins[2 * k + 1]);
            if (!plain && n > 0) {
                close_array(ctx, &w);
                fz_append_string(ctx, b, "EMC\n");
            }
            i = j;
        }
        close_array(ctx, &w);
    }
    fz_always(ctx) {
        free(starts);
        free(seen);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

static void put_colours(fz_context* ctx, fz_buffer* b, const ov_object* o) {
    /* rg sets the fill colour and RG the stroke colour, each from 0 to 1, so a byte of 51 is
       written as 0.2. Alpha goes separately through put_alpha. */
    fz_append_printf(ctx, b, "%g %g %g rg %g %g %g RG\n", o->fill[0] / 255.0, o->fill[1] / 255.0,
                     o->fill[2] / 255.0, o->stroke[0] / 255.0, o->stroke[1] / 255.0, o->stroke[2] / 255.0);
}

/* Writes the whole list into a fresh buffer each time, so repeated calls replace the earlier
   content instead of adding to it. The page's old content and resource entries are replaced only
   after every object has been written, so an error in the loop leaves them standing. */
FPDF_BOOL FPDFPage_GenerateContent(FPDF_PAGE page) {
    ov_page* p = (ov_page*)page;
    fz_context* ctx = ov_ctx();
    if (!p || !ctx || !p->pageobj) return 0;
    pdf_document* doc = p->doc->pdf;
    fz_buffer* b = NULL;
    pdf_obj* fonts = NULL;
    pdf_obj* xobjects = NULL;
    pdf_obj* ext = NULL;
    fz_var(b);
    fz_var(fonts);
    fz_var(xobjects);
    fz_var(ext);
    int ok = 1;
    fz_try(ctx) {
        pdf_obj* res = pdf_dict_get(ctx, p->pageobj, PDF_NAME(Resources));
        /* Only a dictionary on the page itself counts here. If there is none, the page gets its
           own, and entries added below do not reach other pages through an inherited one. */
        if (!pdf_is_dict(ctx, res)) res = pdf_dict_put_dict(ctx, p->pageobj, PDF_NAME(Resources), 4);
        fonts = pdf_new_dict(ctx, doc, 4);
        xobjects = pdf_new_dict(ctx, doc, 4);
        ext = pdf_new_dict(ctx, doc, 2);
        b = fz_new_buffer(ctx, 1024);
        int serial = 0;
        for (int i = 0; i < p->n_objects; ++i) {
            const ov_object* o = p->objects[i];
            /* Each object is enclosed in q and Q, so its matrix, colours, width, rise and alpha
               end with it. A break for a missing font or image leaves only the switch, and Q is
               still written. */
            fz_append_string(ctx, b, "q\n");
            put_alpha(ctx, doc, ext, b, o, &serial);
            switch (o->kind) {
            case OV_RECT_PATH:
            case OV_PATH: {
                /* The matrix goes in before the path and its line width, so it scales both. With a
                   scale of 2, a width of 1 is drawn 2 wide. */
                put_matrix(ctx, b, o->m);
                fz_append_string(ctx, b, " cm\n");
                put_colours(ctx, b, o);
                fz_append_printf(ctx, b, "%g w\n", o->stroke_width);
                for (int k = 0; k < o->n_ops; ++k) {
                    const ov_path_op* op = &o->ops[k];
                    if (op->op == 'r')
                        fz_append_printf(ctx, b, "%g %g %g %g re\n", op->v[0], op->v[1], op->v[2], op->v[3]);
                    else
                        fz_append_printf(ctx, b, "%g %g %c\n", op->v[0], op->v[1], op->op);
                }
                /* The fill rule and the stroke flag choose one painting operator. An even-odd fill
                   with a stroke gives B*, a stroke alone S, and neither gives n, which ends the
                   path unpainted. */
                const char* paint = "n";
                if (o->fill_mode == FPDF_FILLMODE_WINDING) paint = o->do_stroke ? "B" : "f";
                else if (o->fill_mode == FPDF_FILLMODE_ALTERNATE) paint = o->do_stroke ? "B*" : "f*";
                else if (o->do_stroke) paint = "S";
                fz_append_printf(ctx, b, "%s\n", paint);
                break;
            }
            case OV_TEXT: {
                if (!o->font || !o->font->ref) break;
                pdf_dict_puts(ctx, fonts, o->font->name, o->font->ref);
                /* For shaped text chars is NULL, so this call passes glyph ids alone. The letters
                   reach the font later, through ov_font_map in put_glyphs. */
                ov_font_use(o->font, o->gids, o->chars, o->n_gids);
                put_colours(ctx, b, o);
                if (o->have_stroke_width) fz_append_printf(ctx, b, "%g w\n", o->stroke_width);
                if (o->origins) {
                    fz_append_printf(ctx, b, "BT\n/%s %g Tf\n%d Tr\n", o->font->name, o->size, o->render_mode);
                    put_matrix(ctx, b, o->m);
                    fz_append_string(ctx, b, " Tm\n");
                    put_glyphs(ctx, b, o);
                    fz_append_string(ctx, b, "ET\n");
                    break;
                }
                const int uncovered = put_actual_text(ctx, b, o);
                fz_append_printf(ctx, b, "BT\n/%s %g Tf\n%d Tr\n", o->font->name, o->size, o->render_mode);
                put_matrix(ctx, b, o->m);
                fz_append_string(ctx, b, " Tm\n<");
                /* Each glyph id takes exactly four hex digits, because the Identity-H encoding
                   reads codes of two bytes. The ids 5 and 300 are written as 0005012c. */
                for (int k = 0; k < o->n_gids; ++k) fz_append_printf(ctx, b, "%04x", o->gids[k]);
                fz_append_string(ctx, b, "> Tj\nET\n");
                if (uncovered) fz_append_string(ctx, b, "EMC\n");
                break;
            }
            case OV_IMAGE:
                if (!o->image) break;
                pdf_dict_puts(ctx, xobjects, o->name, o->image);
                /* PDF draws an image into the unit square, so the object's matrix has to supply
                   its size. The matrix 200 0 0 100 50 60 draws it 200 wide and 100 high with its
                   lower left corner at (50, 60). */
                put_matrix(ctx, b, o->m);
                fz_append_printf(ctx, b, " cm\n/%s Do\n", o->name);
                break;
            }
            fz_append_string(ctx, b, "Q\n");
        }
        /* Each category is replaced as a whole, which removes names left from an earlier call. An
           empty category is not written, and what the page had under that key stays. */
        if (pdf_dict_len(ctx, fonts)) pdf_dict_put(ctx, res, PDF_NAME(Font), fonts);
        if (pdf_dict_len(ctx, xobjects)) pdf_dict_put(ctx, res, PDF_NAME(XObject), xobjects);
        if (pdf_dict_len(ctx, ext)) pdf_dict_put(ctx, res, PDF_NAME(ExtGState), ext);
        pdf_obj* contents = pdf_dict_get(ctx, p->pageobj, PDF_NAME(Contents));
        /* A single content stream is rewritten in place and keeps its object number. If Contents
           is absent or an array, a new stream takes its place. */
        if (pdf_is_indirect(ctx, contents) && pdf_is_stream(ctx, contents)) {
            pdf_update_stream(ctx, doc, contents, b, 0);
        } else {
            pdf_obj* s = pdf_add_stream(ctx, doc, b, NULL, 0);
            pdf_dict_put_drop(ctx, p->pageobj, PDF_NAME(Contents), s);
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, b);
        pdf_drop_obj(ctx, fonts);
        pdf_drop_obj(ctx, xobjects);
        pdf_drop_obj(ctx, ext);
    }
    fz_catch(ctx) ok = 0;
    if (!ok) ov_set_error(FPDF_ERR_UNKNOWN);
    return ok;
}

/* --- link annotations */

typedef struct {
    ov_page* page;
    /* A counted reference held by the handle. The page pointer beside it is only borrowed. */
    pdf_obj* annot;
} ov_annot;

FPDF_ANNOTATION FPDFPage_CreateAnnot(FPDF_PAGE page, int subtype) {
    ov_page* p = (ov_page*)page;
    fz_context* ctx = ov_ctx();
    /* Links are the only kind created here; other subtypes return NULL before anything is
       allocated. */
    if (!p || !ctx || subtype != FPDF_ANNOT_LINK || !p->pageobj) return NULL;
    ov_annot* a = (ov_annot*)calloc(1, sizeof *a);
    if (!a) return NULL;
    pdf_document* doc = p->doc->pdf;
    pdf_obj* dict = NULL;
    fz_var(dict);
    int ok = 1;
    fz_try(ctx) {
        dict = pdf_new_dict(ctx, doc, 6);
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Link));
        /* The empty rectangle only gives the annotation its required Rect. The link has no area to
           click until FPDFAnnot_SetRect is called. The three zeros in Border keep a reader from
           drawing a frame. */
        pdf_dict_put_rect(ctx, dict, PDF_NAME(Rect), fz_make_rect(0, 0, 0, 0));
        pdf_obj* border = pdf_dict_put_array(ctx, dict, PDF_NAME(Border), 3);
        pdf_array_push_int(ctx, border, 0);
        pdf_array_push_int(ctx, border, 0);
        pdf_array_push_int(ctx, border, 0);
        pdf_dict_put(ctx, dict, PDF_NAME(P), p->pageobj);
        /* The annotation becomes an indirect object, so the page's Annots array and this handle
           refer to the same one, and later changes through the handle show up on the page. */
        a->annot = pdf_add_object(ctx, doc, dict);
        pdf_obj* annots = pdf_dict_get(ctx, p->pageobj, PDF_NAME(Annots));
        if (!pdf_is_array(ctx, annots)) annots = pdf_dict_put_array(ctx, p->pageobj, PDF_NAME(Annots), 1);
        pdf_array_push(ctx, annots, a->annot);
    }
    fz_always(ctx) pdf_drop_obj(ctx, dict);
    fz_catch(ctx) ok = 0;
    if (!ok) {
        pdf_drop_obj(ctx, a->annot);
        free(a);
        return NULL;
    }
    a->page = p;
    return (FPDF_ANNOTATION)a;
}

/* Releases the handle alone. The annotation stays in the document, since the page's Annots array
   still refers to it. */
void FPDFPage_CloseAnnot(FPDF_ANNOTATION annot) {
    ov_annot* a = (ov_annot*)annot;
    if (!a) return;
    fz_context* ctx = ov_ctx();
    if (ctx) pdf_drop_obj(ctx, a->annot);
    free(a);
}

FPDF_BOOL FPDFAnnot_SetURI(FPDF_ANNOTATION annot, const char* uri) {
    ov_annot* a = (ov_annot*)annot;
    fz_context* ctx = ov_ctx();
    if (!a || !uri || !ctx) return 0;
    int ok = 1;
    fz_try(ctx) {
        /* A new action dictionary replaces any earlier one under A, so calling this again changes
           the target instead of adding a second. */
        pdf_obj* action = pdf_dict_put_dict(ctx, a->annot, PDF_NAME(A), 3);
        pdf_dict_put(ctx, action, PDF_NAME(Type), PDF_NAME(Action));
        pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(URI));
        pdf_dict_put_string(ctx, action, PDF_NAME(URI), uri, strlen(uri));
    }
    fz_catch(ctx) ok = 0;
    return ok;
}

FPDF_BOOL FPDFAnnot_SetRect(FPDF_ANNOTATION annot, const FS_RECTF* rect) {
    ov_annot* a = (ov_annot*)annot;
    fz_context* ctx = ov_ctx();
    if (!a || !rect || !ctx) return 0;
    int ok = 1;
    fz_try(ctx) {
        /* Puts the edges in order, as callers may give them swapped: left 100 and right 20 become
           a rectangle from 20 to 100. */
        fz_rect r = fz_make_rect(rect->left < rect->right ? rect->left : rect->right,
                                 rect->bottom < rect->top ? rect->bottom : rect->top,
                                 rect->left < rect->right ? rect->right : rect->left,
                                 rect->bottom < rect->top ? rect->top : rect->bottom);
        pdf_dict_put_rect(ctx, a->annot, PDF_NAME(Rect), r);
    }
    fz_catch(ctx) ok = 0;
    return ok;
}

FPDF_BOOL FPDFAnnot_SetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key, FPDF_WIDESTRING value) {
    ov_annot* a = (ov_annot*)annot;
    fz_context* ctx = ov_ctx();
    if (!a || !key || !*key || !value || !ctx) return 0;
    /* UTF-16LE in, UTF-8 out; MuPDF writes it as a PDF text string. */
    int n = 0;
    while (value[n]) ++n;
    /* One code unit needs at most 3 bytes in UTF-8, and a pair needs 4 for its two units, so 4 per
       unit plus the terminator is always enough. */
    char* utf8 = (char*)malloc((size_t)n * 4 + 1);
    if (!utf8) return 0;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        int c = utf16_at(value, &i, n);
        /* A lone surrogate has no valid UTF-8 form, so the replacement character U+FFFD goes in
           its place and the rest of the value is kept. */
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        k += fz_runetochar(utf8 + k, c);
    }
    utf8[k] = 0;
    int ok = 1;
    /* puts_drop takes over the new string's reference, so nothing remains to be released here. An
       existing value under the same key is replaced. */
    fz_try(ctx) pdf_dict_puts_drop(ctx, a->annot, key, pdf_new_text_string(ctx, utf8));
    fz_catch(ctx) ok = 0;
    free(utf8);
    return ok;
}

/* --- saving */

FPDF_BOOL FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* file_write, FPDF_DWORD flags) {
    ov_document* d = (ov_document*)document;
    fz_context* ctx = ov_ctx();
    if (!d || !file_write || !file_write->WriteBlock || !ctx) return 0;
    fz_buffer* buf = NULL;
    fz_output* out = NULL;
    fz_var(buf);
    fz_var(out);
    int ok = 1;
    fz_try(ctx) {
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 1;
        opts.do_compress_fonts = 1;
        opts.do_compress_images = 1;
        opts.do_garbage = d->created ? 1 : 0;
        /* The incremental flag is honoured only for a document that was not created here, as a new
           one has no earlier file to append to. */
        opts.do_incremental = (flags & FPDF_INCREMENTAL) && !d->created;
        /* Must come before pdf_write_document, so that the font objects reserved by
           FPDFText_LoadFont are dealt with by the time the file is laid out. */
        if (d->created) ov_write_fonts(ctx, d);
        buf = fz_new_buffer(ctx, 65536);
        out = fz_new_output_with_buffer(ctx, buf);
        pdf_write_document(ctx, d->pdf, out, &opts);
        /* Closing flushes what the output still holds, so it has to happen before the buffer's
           bytes are read below. */
        fz_close_output(ctx, out);
    }
    fz_always(ctx) fz_drop_output(ctx, out);
    fz_catch(ctx) ok = 0;
    if (ok) {
        unsigned char* data = NULL;
        size_t len = fz_buffer_storage(ctx, buf, &data);
        for (size_t at = 0; at < len && ok;) {
            /* Pieces are at most 1 MiB, which also fits the unsigned long parameter on every
               platform. A file of 2.5 MiB goes out as 1, 1 and 0.5. The first WriteBlock that
               returns 0 ends the loop and the save reports failure. */
            size_t chunk = len - at > (1u << 20) ? (1u << 20) : len - at;
            ok = file_write->WriteBlock(file_write, data + at, (unsigned long)chunk) != 0;
            at += chunk;
        }
    }
    fz_drop_buffer(ctx, buf);
    if (!ok) ov_set_error(FPDF_ERR_UNKNOWN);
    return ok;
}
