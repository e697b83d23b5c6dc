/* libpdfium.so over MuPDF: whole streams of one FlateDecode filter inflated by libdeflate.

   MuPDF reads a stream it loads whole (an embedded font file, a form's data, a Type 3 glyph's
   program) through its filter chain, zlib a few kilobytes at a time; libdeflate inflates the
   same bytes in one call some three times faster. A page's embedded font took as long to
   inflate as the rest of the page's text. The link sends MuPDF's calls (and ours) here; what
   this does not take whole goes on to MuPDF as it was: other filters, parameters (predictors),
   encrypted files, and data libdeflate refuses (damaged, cut short or a wrong checksum, where
   MuPDF keeps what comes before the damage and says so), or that inflates past the cap below. */
#include "platform/pdfium/pdfium_internal.h"

#ifdef OVISTO_PDFIUM_STREAM_WRAP

#include <libdeflate.h>

/* Larger results are MuPDF's, which reads them piece by piece. */
#define OV_FLATE_WHOLE_MAX ((size_t)64 << 20)
/* Deflate makes at most some 1,032 bytes of one. */
#define OV_DEFLATE_MAX_RATIO 1032

fz_buffer* __real_pdf_load_stream(fz_context* ctx, pdf_obj* ref);
fz_buffer* __wrap_pdf_load_stream(fz_context* ctx, pdf_obj* ref);

/* What the stream says it inflates to, where it says: the decoded length, or a font file's
   lengths; 0 where it says nothing usable. */
static size_t said_length(fz_context* ctx, pdf_obj* ref) {
    int64_t n = pdf_dict_get_int(ctx, ref, PDF_NAME(DL));
    if (n <= 0) {
        n = 0;
        pdf_obj* const keys[3] = {PDF_NAME(Length1), PDF_NAME(Length2), PDF_NAME(Length3)};
        for (int i = 0; i < 3; ++i) {
            const int part = pdf_dict_get_int(ctx, ref, keys[i]);
            if (part > 0) n += part;
        }
    }
    return n > 0 && n <= (int64_t)OV_FLATE_WHOLE_MAX ? (size_t)n : 0;
}

/* The stream inflated whole, or NULL where MuPDF is to read it its own way. */
static fz_buffer* inflate_whole(fz_context* ctx, pdf_obj* ref) {
    if (!pdf_is_indirect(ctx, ref) || !pdf_is_stream(ctx, ref)) return NULL;
    pdf_obj* filter = pdf_dict_get(ctx, ref, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 1) filter = pdf_array_get(ctx, filter, 0);
    if (!pdf_name_eq(ctx, filter, PDF_NAME(FlateDecode)) && !pdf_name_eq(ctx, filter, PDF_NAME(Fl))) return NULL;
    if (pdf_dict_get(ctx, ref, PDF_NAME(DecodeParms)) || pdf_dict_get(ctx, ref, PDF_NAME(DP))) return NULL;
    pdf_document* doc = pdf_get_indirect_document(ctx, ref);
    if (!doc || doc->crypt) return NULL;
    struct libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return NULL;
    fz_buffer* raw = NULL;
    fz_buffer* out = NULL;
    fz_var(raw);
    fz_var(out);
    fz_try(ctx) {
        raw = pdf_load_raw_stream(ctx, ref);
        if (raw->len > 0) {
            /* The said length and a byte to tell it was all, else some four times the input;
               never more than deflate can make of the input (a length said wrong). */
            const size_t said = said_length(ctx, ref);
            size_t want = said ? said + 1 : fz_maxz(raw->len * 4, 4096);
            want = fz_minz(fz_minz(want, raw->len * OV_DEFLATE_MAX_RATIO + 64), OV_FLATE_WHOLE_MAX);
            out = fz_new_buffer(ctx, want);
            for (;;) {
                size_t used = 0, got = 0;
                const enum libdeflate_result res =
                    libdeflate_zlib_decompress_ex(d, raw->data, raw->len, out->data, want, &used, &got);
                if (res == LIBDEFLATE_SUCCESS) {
                    out->len = got;
                    /* A font keeps its file's buffer as long as the font lives. */
                    if (out->cap - out->len > 4096) fz_trim_buffer(ctx, out);
                    break;
                }
                const size_t most = fz_minz(raw->len * OV_DEFLATE_MAX_RATIO + 64, OV_FLATE_WHOLE_MAX);
                if (res != LIBDEFLATE_INSUFFICIENT_SPACE || want >= most) {
                    fz_drop_buffer(ctx, out);
                    out = NULL;
                    break;
                }
                want = fz_minz(want * 4, most);
                fz_resize_buffer(ctx, out, want);
            }
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, raw);
        libdeflate_free_decompressor(d);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, out);
        if (fz_caught(ctx) == FZ_ERROR_ABORT) fz_rethrow(ctx);
        return NULL; /* MuPDF meets the same trouble its own way (a buffer too big at once too) */
    }
    return out;
}

fz_buffer* __wrap_pdf_load_stream(fz_context* ctx, pdf_obj* ref) {
    fz_buffer* whole = inflate_whole(ctx, ref);
    return whole ? whole : __real_pdf_load_stream(ctx, ref);
}

#endif
