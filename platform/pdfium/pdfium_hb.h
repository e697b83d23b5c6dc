/* HarfBuzz as the font code of new documents uses it, bound the first time a new document
   takes a font: a process that only reads PDFs does not load it, nor GLib, Graphite and PCRE
   that come with it. */
#ifndef OVISTO_PDFIUM_HB_H
#define OVISTO_PDFIUM_HB_H

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#define OV_HB_FUNCTIONS(X) \
    X(hb_blob_create) \
    X(hb_blob_destroy) \
    X(hb_blob_get_data) \
    X(hb_blob_get_length) \
    X(hb_face_create) \
    X(hb_face_destroy) \
    X(hb_face_get_glyph_count) \
    X(hb_face_get_upem) \
    X(hb_face_reference_blob) \
    X(hb_face_reference_table) \
    X(hb_font_create) \
    X(hb_font_destroy) \
    X(hb_font_get_face) \
    X(hb_font_get_glyph_h_advance) \
    X(hb_font_get_nominal_glyph) \
    X(hb_ot_metrics_get_position_with_fallback) \
    X(hb_ot_name_get_utf8) \
    X(hb_set_add) \
    X(hb_style_get_value) \
    X(hb_subset_input_create_or_fail) \
    X(hb_subset_input_destroy) \
    X(hb_subset_input_glyph_set) \
    X(hb_subset_input_set) \
    X(hb_subset_input_set_flags) \
    X(hb_subset_input_unicode_set) \
    X(hb_subset_or_fail)

typedef struct {
#define OV_HB_FIELD(name) __typeof__(&name) name;
    OV_HB_FUNCTIONS(OV_HB_FIELD)
#undef OV_HB_FIELD
} ov_hb_api;

/* The bound functions; NULL when HarfBuzz cannot be loaded. */
const ov_hb_api* ov_hb(void);

#endif
