/* The C interface of libpdfium.so as this program uses it: loading, page sizes,
   rendering, page text and search, and the object calls that build a new PDF.
   The names, types and values are the rendering library's own ABI, so a downloaded
   build of it binds the same way; this build implements them over MuPDF. */
#ifndef OVISTO_PDFIUM_API_H
#define OVISTO_PDFIUM_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FPDF_EXPORT __attribute__((visibility("default")))

typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_textpage_t__* FPDF_TEXTPAGE;
typedef struct fpdf_schhandle_t__* FPDF_SCHHANDLE;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef struct fpdf_font_t__* FPDF_FONT;
typedef struct fpdf_pageobject_t__* FPDF_PAGEOBJECT;
typedef struct fpdf_annotation_t__* FPDF_ANNOTATION;

typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef const char* FPDF_STRING;
typedef const char* FPDF_BYTESTRING;
typedef unsigned short FPDF_WCHAR;
typedef const FPDF_WCHAR* FPDF_WIDESTRING; /* UTF-16LE, NUL-terminated */

typedef struct FS_RECTF_ {
    float left;
    float top;
    float right;
    float bottom;
} FS_RECTF;

typedef struct {
    unsigned long m_FileLen;
    int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf, unsigned long size);
    void* m_Param;
} FPDF_FILEACCESS;

typedef struct FPDF_FILEWRITE_ {
    int version; /* 1 */
    int (*WriteBlock)(struct FPDF_FILEWRITE_* self, const void* data, unsigned long size);
} FPDF_FILEWRITE;

/* FPDF_GetLastError */
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

/* bitmap formats */
#define FPDFBitmap_Unknown 0
#define FPDFBitmap_Gray 1
#define FPDFBitmap_BGR 2
#define FPDFBitmap_BGRx 3
#define FPDFBitmap_BGRA 4

/* render flags */
#define FPDF_ANNOT 0x01

/* search flags */
#define FPDF_MATCHCASE 0x00000001
#define FPDF_MATCHWHOLEWORD 0x00000002
#define FPDF_CONSECUTIVE 0x00000004

/* font types */
#define FPDF_FONT_TYPE1 1
#define FPDF_FONT_TRUETYPE 2

/* path fill modes */
#define FPDF_FILLMODE_NONE 0
#define FPDF_FILLMODE_ALTERNATE 1
#define FPDF_FILLMODE_WINDING 2

/* text render modes */
#define FPDF_TEXTRENDERMODE_FILL 0
#define FPDF_TEXTRENDERMODE_STROKE 1
#define FPDF_TEXTRENDERMODE_FILL_STROKE 2
#define FPDF_TEXTRENDERMODE_INVISIBLE 3

/* annotation subtypes */
#define FPDF_ANNOT_LINK 2

/* save flags */
#define FPDF_INCREMENTAL 1
#define FPDF_NO_INCREMENTAL 2

/* --- library and documents */
FPDF_EXPORT void FPDF_InitLibrary(void);
FPDF_EXPORT unsigned long FPDF_GetLastError(void);
FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadDocument(FPDF_STRING file_path, FPDF_BYTESTRING password);
FPDF_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document);
FPDF_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document);

/* --- pages */
FPDF_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
FPDF_EXPORT void FPDF_ClosePage(FPDF_PAGE page);
FPDF_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page);
FPDF_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page);
FPDF_EXPORT FPDF_BOOL FPDF_PageToDevice(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                                        int rotate, double page_x, double page_y, int* device_x,
                                        int* device_y);
FPDF_EXPORT FPDF_BOOL FPDF_DeviceToPage(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                                        int rotate, int device_x, int device_y, double* page_x,
                                        double* page_y);

/* --- bitmaps and rendering */
FPDF_EXPORT FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha);
FPDF_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
FPDF_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                                          FPDF_DWORD color);
FPDF_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
FPDF_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
FPDF_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                                       int size_x, int size_y, int rotate, int flags);

/* --- page text and search */
FPDF_EXPORT FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page);
FPDF_EXPORT void FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
FPDF_EXPORT int FPDFText_CountChars(FPDF_TEXTPAGE text_page);
FPDF_EXPORT int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top, double right,
                                        double bottom, unsigned short* buffer, int buflen);
FPDF_EXPORT FPDF_SCHHANDLE FPDFText_FindStart(FPDF_TEXTPAGE text_page, FPDF_WIDESTRING findwhat,
                                              unsigned long flags, int start_index);
FPDF_EXPORT FPDF_BOOL FPDFText_FindNext(FPDF_SCHHANDLE handle);
FPDF_EXPORT int FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle);
FPDF_EXPORT int FPDFText_GetSchCount(FPDF_SCHHANDLE handle);
FPDF_EXPORT void FPDFText_FindClose(FPDF_SCHHANDLE handle);
FPDF_EXPORT int FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count);
FPDF_EXPORT FPDF_BOOL FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index, double* left, double* top,
                                       double* right, double* bottom);

/* --- building a new document */
FPDF_EXPORT FPDF_DOCUMENT FPDF_CreateNewDocument(void);
FPDF_EXPORT FPDF_PAGE FPDFPage_New(FPDF_DOCUMENT document, int page_index, double width, double height);
FPDF_EXPORT FPDF_FONT FPDFText_LoadFont(FPDF_DOCUMENT document, const uint8_t* data, uint32_t size,
                                        int font_type, FPDF_BOOL cid);
FPDF_EXPORT void FPDFFont_Close(FPDF_FONT font);
FPDF_EXPORT FPDF_PAGEOBJECT FPDFPageObj_CreateNewRect(float x, float y, float w, float h);
FPDF_EXPORT FPDF_PAGEOBJECT FPDFPageObj_CreateNewPath(float x, float y);
FPDF_EXPORT FPDF_BOOL FPDFPath_MoveTo(FPDF_PAGEOBJECT path, float x, float y);
FPDF_EXPORT FPDF_BOOL FPDFPath_LineTo(FPDF_PAGEOBJECT path, float x, float y);
FPDF_EXPORT FPDF_BOOL FPDFPath_SetDrawMode(FPDF_PAGEOBJECT path, int fillmode, FPDF_BOOL stroke);
FPDF_EXPORT FPDF_PAGEOBJECT FPDFPageObj_NewImageObj(FPDF_DOCUMENT document);
FPDF_EXPORT FPDF_BOOL FPDFImageObj_SetBitmap(FPDF_PAGE* pages, int count, FPDF_PAGEOBJECT image_object,
                                             FPDF_BITMAP bitmap);
FPDF_EXPORT FPDF_BOOL FPDFImageObj_LoadJpegFileInline(FPDF_PAGE* pages, int count, FPDF_PAGEOBJECT image_object,
                                                      FPDF_FILEACCESS* file_access);
FPDF_EXPORT FPDF_PAGEOBJECT FPDFPageObj_CreateTextObj(FPDF_DOCUMENT document, FPDF_FONT font, float font_size);
FPDF_EXPORT FPDF_BOOL FPDFText_SetText(FPDF_PAGEOBJECT text_object, FPDF_WIDESTRING text);
FPDF_EXPORT FPDF_BOOL FPDFTextObj_SetTextRenderMode(FPDF_PAGEOBJECT text, int render_mode);
FPDF_EXPORT void FPDFPageObj_Transform(FPDF_PAGEOBJECT page_object, double a, double b, double c, double d,
                                       double e, double f);
FPDF_EXPORT FPDF_BOOL FPDFPageObj_SetFillColor(FPDF_PAGEOBJECT page_object, unsigned int R, unsigned int G,
                                               unsigned int B, unsigned int A);
FPDF_EXPORT FPDF_BOOL FPDFPageObj_SetStrokeColor(FPDF_PAGEOBJECT page_object, unsigned int R, unsigned int G,
                                                 unsigned int B, unsigned int A);
FPDF_EXPORT FPDF_BOOL FPDFPageObj_SetStrokeWidth(FPDF_PAGEOBJECT page_object, float width);
FPDF_EXPORT void FPDFPageObj_Destroy(FPDF_PAGEOBJECT page_object);
FPDF_EXPORT void FPDFPage_InsertObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_object);
FPDF_EXPORT FPDF_BOOL FPDFPage_GenerateContent(FPDF_PAGE page);
FPDF_EXPORT FPDF_ANNOTATION FPDFPage_CreateAnnot(FPDF_PAGE page, int subtype);
FPDF_EXPORT void FPDFPage_CloseAnnot(FPDF_ANNOTATION annot);
FPDF_EXPORT FPDF_BOOL FPDFAnnot_SetURI(FPDF_ANNOTATION annot, const char* uri);
FPDF_EXPORT FPDF_BOOL FPDFAnnot_SetRect(FPDF_ANNOTATION annot, const FS_RECTF* rect);
FPDF_EXPORT FPDF_BOOL FPDFAnnot_SetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key,
                                               FPDF_WIDESTRING value);
FPDF_EXPORT FPDF_BOOL FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* file_write, FPDF_DWORD flags);

/* --- this build: "ovisto-pdfium <n> (MuPDF <version>)" */
FPDF_EXPORT const char* OVISTO_PdfiumVersion(void);
/* --- this build: a new image object drawing the very image of `image_object` (one image
   XObject in the file however often it is placed); placement starts as the identity. */
FPDF_EXPORT FPDF_PAGEOBJECT OVISTO_ImageObj_Share(FPDF_PAGEOBJECT image_object);
/* --- this build: the image of `image_object` from compressed samples, embedded as they are:
   a zlib stream of rows with PNG's row filters, grey (1 colour of 1, 2, 4 or 8 bits) or RGB
   (3 colours of 8 bits). */
FPDF_EXPORT FPDF_BOOL OVISTO_ImageObj_LoadFlate(FPDF_PAGEOBJECT image_object, int width, int height, int bits,
                                                int colors, const unsigned char* data, unsigned long len);

/* --- this build: the glyphs of a text object, shaped by the caller (joined letters, marks):
   `count` glyph ids of the object's font in drawing order, glyph i with its origin at
   (origins[2i], origins[2i + 1]) in text space (points at the object's size, before its
   transform), standing for the characters of `text` (UTF-16LE, `text_len` code units) from
   code unit clusters[i] up to the next greater value of any glyph's cluster (or the end).
   The glyphs of one cluster come one after another. Copying and search give `text`. */
FPDF_EXPORT FPDF_BOOL OVISTO_Text_SetGlyphs(FPDF_PAGEOBJECT text_object, const uint32_t* glyphs, const float* origins,
                                            const uint32_t* clusters, int count, FPDF_WIDESTRING text, int text_len);

/* --- this build: limits of the calling thread's renders and text pages. Each call made
   after OVISTO_SetLimits runs with MuPDF's abort cookie: it stops when `should_abort`
   returns non-zero (polled from a watchdog thread, so it must be thread-safe), when
   `time_ms` have passed, when the page has drawn `max_operations` graphics objects (a form
   drawn ten times counts ten times), or when
   the call holds more than `max_bytes` of MuPDF's memory. Zero means no limit; NULL limits
   clear them. The call then fails with FPDF_ERR_PAGE and OVISTO_GetLastAbort says why. */
typedef struct {
    int (*should_abort)(void* user);
    void* user;
    unsigned long time_ms;
    unsigned long max_operations;
    unsigned long long max_bytes;
} OVISTO_LIMITS;

#define OVISTO_ABORT_NONE 0
#define OVISTO_ABORT_CANCELLED 1
#define OVISTO_ABORT_TIME 2
#define OVISTO_ABORT_WORK 3
#define OVISTO_ABORT_MEMORY 4

FPDF_EXPORT void OVISTO_SetLimits(const OVISTO_LIMITS* limits);
/* Why the calling thread's last render or text page stopped early: OVISTO_ABORT_*. */
FPDF_EXPORT int OVISTO_GetLastAbort(void);
/* Aborts every render and text page running now, on any thread (quitting). */
FPDF_EXPORT void OVISTO_AbortAll(void);

/* --- this build: how a text page was made. FPDFText_LoadPage reads a plain page's text
   straight from its content and hands any other page to MuPDF's interpreter; the text page
   is the same either way. OVISTO_TextLoadPageInterpreted always takes the interpreter (the
   other way's check), and OVISTO_TextPageDirect says whether a text page was read straight. */
FPDF_EXPORT FPDF_TEXTPAGE OVISTO_TextLoadPageInterpreted(FPDF_PAGE page);
FPDF_EXPORT int OVISTO_TextPageDirect(FPDF_TEXTPAGE text_page);

/* --- this build: a page whose content breaks off at damage (a stream cut short or corrupt,
   an object that cannot be read) is drawn and read up to the damage, as other readers show
   it, rather than failing. OVISTO_TextPageDamaged says a text page holds only the text before
   the damage; OVISTO_GetLastDamage says the calling thread's last render stopped there. */
FPDF_EXPORT int OVISTO_TextPageDamaged(FPDF_TEXTPAGE text_page);
FPDF_EXPORT int OVISTO_GetLastDamage(void);

/* The answers kept for the standard fonts' faces (glyphs by name, unscaled advances) against
   FreeType's own, for every glyph and its name of each face on fresh faces: how many differ,
   -1 when the faces cannot be opened; `checked` gets how many were compared. 0 and 0 in a
   build that keeps none. */
FPDF_EXPORT int OVISTO_CheckStandardFaces(int* checked);

#ifdef __cplusplus
}
#endif

#endif
