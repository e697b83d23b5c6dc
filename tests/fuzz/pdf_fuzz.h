/* One input of the PDF fuzzer, over libpdfium.so's own interface: open, page count and
   sizes, page text, search and a small render of the first pages. */
#ifndef OVISTO_PDF_FUZZ_H
#define OVISTO_PDF_FUZZ_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/pdfium/pdfium_api.h"

/* The input goes through a temporary file because the document is loaded by path. Handles close in
   reverse order: search, text page, page, then document. */
static inline void ovisto_pdf_fuzz_one(const uint8_t* data, size_t size) {
    static char path[64];
    /* Built once per process; the process id keeps fuzzers running in parallel off each other's
       file. */
    if (!path[0]) snprintf(path, sizeof path, "/tmp/ovisto-pdf-fuzz-%d.pdf", (int)getpid());
    FILE* f = fopen(path, "wb");
    if (!f) return;
    fwrite(data, 1, size, f);
    fclose(f);
    FPDF_InitLibrary();
    FPDF_DOCUMENT doc = FPDF_LoadDocument(path, NULL);
    if (!doc) return;
    int pages = FPDF_GetPageCount(doc);
    for (int i = 0; i < pages && i < 4; ++i) {
        FPDF_PAGE page = FPDF_LoadPage(doc, i);
        if (!page) continue;
        float w = FPDF_GetPageWidthF(page), h = FPDF_GetPageHeightF(page);
        FPDF_TEXTPAGE text = FPDFText_LoadPage(page);
        if (text) {
            unsigned short buf[256];
            /* PDF y coordinates grow upwards, so top is 1e5 and bottom -1e5; the box takes in far
               more than an ordinary page. */
            FPDFText_GetBoundedText(text, -1e5, 1e5, 1e5, -1e5, buf, 256);
            /* Zero-terminated UTF-16; with flags 0 the search ignores case, so "A b" matches too. */
            static const unsigned short needle[] = {'a', ' ', 'B', 0};
            FPDF_SCHHANDLE find = FPDFText_FindStart(text, needle, 0, 0);
            while (find && FPDFText_FindNext(find)) {
                /* Counting comes first: it builds the rectangle list that FPDFText_GetRect
                   indexes. */
                int n = FPDFText_CountRects(text, FPDFText_GetSchResultIndex(find), FPDFText_GetSchCount(find));
                double l, t, r, b;
                for (int k = 0; k < n; ++k) FPDFText_GetRect(text, k, &l, &t, &r, &b);
            }
            FPDFText_FindClose(find);
            FPDFText_ClosePage(text);
        }
        /* At most 64 pixels a side, whatever the page claims. */
        if (w > 0 && h > 0 && w < 1e6 && h < 1e6) {
            float scale = 64.0f / (w > h ? w : h);
            /* The +1 keeps a thin page drawable: 1000 by 1 scales by 0.064, giving height 0 + 1 =
               1. */
            int pw = (int)(w * scale) + 1, ph = (int)(h * scale) + 1;
            FPDF_BITMAP bmp = FPDFBitmap_Create(pw, ph, 0);
            if (bmp) {
                /* A new bitmap's pixels are not initialised, so paint it white before rendering. */
                FPDFBitmap_FillRect(bmp, 0, 0, pw, ph, 0xFFFFFFFF);
                FPDF_RenderPageBitmap(bmp, page, 0, 0, pw, ph, 0, FPDF_ANNOT);
                FPDFBitmap_Destroy(bmp);
            }
        }
        FPDF_ClosePage(page);
    }
    FPDF_CloseDocument(doc);
}

#endif
