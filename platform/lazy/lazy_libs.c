/* The program's libraries that its first frame does not need (OCR, PDF editing, spelling,
   the offline engine's tokenizer, archives and zip packages, HTTP, Unicode properties,
   desktop notifications, the key ring, TIFF, WebP and JPEG pictures, regular expressions,
   encoding detection), bound the first time the program calls one of their functions
   instead of when it starts: together with what they pull in they are some seventy shared
   libraries to map and relocate, and the OCR library's OpenMP runtime would otherwise make
   the program start itself twice (it reads its thread limit once, when loaded).

   Every function the program calls of theirs is defined here as a jump through its slot; the
   slot first points at a stub that loads the library, fills in every slot of it and goes on
   into the real function with the caller's registers as they were. The program links with
   --as-needed, so a library whose functions are all here is not loaded at start; one whose
   function is missing from these lists is loaded at start as before (the start-up test
   names it). The definitions are not exported, so the libraries' calls among themselves never
   come back here. x86-64 only; elsewhere the libraries are linked as usual. */
#define _GNU_SOURCE
#include "platform/lazy/lazy_stubs.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

/* Made from the program's undefined symbols against Debian 12's libraries (the build checks
   their sonames). */
#define OV_LAZY_TESSERACT(X) \
    X(TESSERACT, TessBaseAPIClear) \
    X(TESSERACT, TessBaseAPICreate) \
    X(TESSERACT, TessBaseAPIDelete) \
    X(TESSERACT, TessBaseAPIGetIterator) \
    X(TESSERACT, TessBaseAPIGetUTF8Text) \
    X(TESSERACT, TessBaseAPIInit3) \
    X(TESSERACT, TessBaseAPIMeanTextConf) \
    X(TESSERACT, TessBaseAPIRecognize) \
    X(TESSERACT, TessBaseAPISetImage2) \
    X(TESSERACT, TessBaseAPISetSourceResolution) \
    X(TESSERACT, TessBaseAPISetVariable) \
    X(TESSERACT, TessDeleteText) \
    X(TESSERACT, TessPageIteratorBoundingBox) \
    X(TESSERACT, TessPageIteratorIsAtBeginningOf) \
    X(TESSERACT, TessResultIteratorConfidence) \
    X(TESSERACT, TessResultIteratorDelete) \
    X(TESSERACT, TessResultIteratorGetPageIteratorConst) \
    X(TESSERACT, TessResultIteratorGetUTF8Text) \
    X(TESSERACT, TessResultIteratorNext)

/* The imaging library that the OCR library itself depends on. It has its own group because the
   program also calls it directly, perhaps before any OCR. If the OCR library has already brought
   it in, dlopen by soname gives the copy that is mapped, so a picture made through these functions
   can be handed to TessBaseAPISetImage2. */
#define OV_LAZY_LEPT(X) \
    X(LEPT, pixConvertTo32) \
    X(LEPT, pixCreate) \
    X(LEPT, pixDestroy) \
    X(LEPT, pixGetColormap) \
    X(LEPT, pixGetData) \
    X(LEPT, pixGetDepth) \
    X(LEPT, pixGetHeight) \
    X(LEPT, pixGetSpp) \
    X(LEPT, pixGetWidth) \
    X(LEPT, pixGetWpl) \
    X(LEPT, pixReadHeaderMem) \
    X(LEPT, pixReadMem) \
    X(LEPT, pixSetResolution)

/* C++ functions are listed by their mangled names, since that is what both the linker and dlsym
   look up: _ZN4QPDFC1Ev is the constructor QPDF::QPDF(). A parameter type is part of the name, so
   a changed signature is a different symbol and needs a changed line. C1 and D1 are the
   constructor and destructor of a complete object, D2 the destructor a derived class calls for its
   base part. Only functions can stand here, because a slot works by being jumped through. */
#define OV_LAZY_QPDF(X) \
    X(QPDF, _ZN10QPDFWriter14setDecodeLevelE26qpdf_stream_decode_level_e) \
    X(QPDF, _ZN10QPDFWriter15forcePDFVersionERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi) \
    X(QPDF, _ZN10QPDFWriter15setOutputMemoryEv) \
    X(QPDF, _ZN10QPDFWriter18setCompressStreamsEb) \
    X(QPDF, _ZN10QPDFWriter18setDeterministicIDEb) \
    X(QPDF, _ZN10QPDFWriter19setObjectStreamModeE20qpdf_object_stream_e) \
    X(QPDF, _ZN10QPDFWriter20setMinimumPDFVersionERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi) \
    X(QPDF, _ZN10QPDFWriter22getBufferSharedPointerEv) \
    X(QPDF, _ZN10QPDFWriter5writeEv) \
    X(QPDF, _ZN10QPDFWriterC1ER4QPDF) \
    X(QPDF, _ZN10QPDFWriterC1ER4QPDFPKcP8_IO_FILEb) \
    X(QPDF, _ZN16QPDFObjectHandle10appendItemERKS_) \
    X(QPDF, _ZN16QPDFObjectHandle10newIntegerEx) \
    X(QPDF, _ZN16QPDFObjectHandle10replaceKeyERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKS_) \
    X(QPDF, _ZN16QPDFObjectHandle11getIntValueEv) \
    X(QPDF, _ZN16QPDFObjectHandle11isRectangleEv) \
    X(QPDF, _ZN16QPDFObjectHandle11shallowCopyEv) \
    X(QPDF, _ZN16QPDFObjectHandle12getArrayItemEi) \
    X(QPDF, _ZN16QPDFObjectHandle12getDictAsMapB5cxx11Ev) \
    X(QPDF, _ZN16QPDFObjectHandle12isDictionaryEv) \
    X(QPDF, _ZN16QPDFObjectHandle12setArrayItemEiRKS_) \
    X(QPDF, _ZN16QPDFObjectHandle13newDictionaryEv) \
    X(QPDF, _ZN16QPDFObjectHandle14getArrayNItemsEv) \
    X(QPDF, _ZN16QPDFObjectHandle15getNumericValueEv) \
    X(QPDF, _ZN16QPDFObjectHandle15isNameAndEqualsERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(QPDF, _ZN16QPDFObjectHandle15unparseResolvedB5cxx11Ev) \
    X(QPDF, _ZN16QPDFObjectHandle16getIntValueAsIntEv) \
    X(QPDF, _ZN16QPDFObjectHandle16getRawStreamDataEv) \
    X(QPDF, _ZN16QPDFObjectHandle16newUnicodeStringERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(QPDF, _ZN16QPDFObjectHandle17replaceStreamDataERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKS_S9_) \
    X(QPDF, _ZN16QPDFObjectHandle19getArrayAsRectangleEv) \
    X(QPDF, _ZN16QPDFObjectHandle5parseERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_) \
    X(QPDF, _ZN16QPDFObjectHandle6getKeyERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(QPDF, _ZN16QPDFObjectHandle6hasKeyERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(QPDF, _ZN16QPDFObjectHandle6isNullEv) \
    X(QPDF, _ZN16QPDFObjectHandle6isRealEv) \
    X(QPDF, _ZN16QPDFObjectHandle7getDictEv) \
    X(QPDF, _ZN16QPDFObjectHandle7getKeysB5cxx11Ev) \
    X(QPDF, _ZN16QPDFObjectHandle7isArrayEv) \
    X(QPDF, _ZN16QPDFObjectHandle7newNameERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(QPDF, _ZN16QPDFObjectHandle7newNullEv) \
    X(QPDF, _ZN16QPDFObjectHandle7newRealEdib) \
    X(QPDF, _ZN16QPDFObjectHandle7unparseB5cxx11Ev) \
    X(QPDF, _ZN16QPDFObjectHandle8isStreamEv) \
    X(QPDF, _ZN16QPDFObjectHandle8newArrayERKSt6vectorIS_SaIS_EE) \
    X(QPDF, _ZN16QPDFObjectHandle8newArrayEv) \
    X(QPDF, _ZN16QPDFObjectHandle9isIntegerEv) \
    X(QPDF, _ZN16QPDFObjectHandle9newStringERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(QPDF, _ZN16QPDFObjectHandle9removeKeyERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(QPDF, _ZN16QPDFObjectHelperD2Ev) \
    X(QPDF, _ZN17BufferInputSourceC1ERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEP6Bufferb) \
    X(QPDF, _ZN18QPDFDocumentHelperD2Ev) \
    X(QPDF, _ZN20QPDFPageObjectHelper12getAttributeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEb) \
    X(QPDF, _ZN20QPDFPageObjectHelper12pipeContentsEP8Pipeline) \
    X(QPDF, _ZN20QPDFPageObjectHelper15getPageContentsEv) \
    X(QPDF, _ZN20QPDFPageObjectHelperC1E16QPDFObjectHandle) \
    X(QPDF, _ZN22QPDFPageDocumentHelper11getAllPagesEv) \
    X(QPDF, _ZN22QPDFPageDocumentHelperC1ER4QPDF) \
    X(QPDF, _ZN23QPDFOutlineObjectHelper11getDestPageEv) \
    X(QPDF, _ZN23QPDFOutlineObjectHelper7getKidsEv) \
    X(QPDF, _ZN23QPDFOutlineObjectHelper8getTitleB5cxx11Ev) \
    X(QPDF, _ZN25QPDFOutlineDocumentHelper11hasOutlinesEv) \
    X(QPDF, _ZN25QPDFOutlineDocumentHelper19getTopLevelOutlinesEv) \
    X(QPDF, _ZN25QPDFOutlineDocumentHelperC1ER4QPDF) \
    X(QPDF, _ZN4QPDF10getTrailerEv) \
    X(QPDF, _ZN4QPDF11getAllPagesEv) \
    X(QPDF, _ZN4QPDF11processFileEPKcS1_) \
    X(QPDF, _ZN4QPDF13getAllObjectsEv) \
    X(QPDF, _ZN4QPDF13replaceObjectERK10QPDFObjGen16QPDFObjectHandle) \
    X(QPDF, _ZN4QPDF17copyForeignObjectE16QPDFObjectHandle) \
    X(QPDF, _ZN4QPDF17getObjectByObjGenERK10QPDFObjGen) \
    X(QPDF, _ZN4QPDF18makeIndirectObjectE16QPDFObjectHandle) \
    X(QPDF, _ZN4QPDF18processInputSourceESt10shared_ptrI11InputSourceEPKc) \
    X(QPDF, _ZN4QPDF19setSuppressWarningsEb) \
    X(QPDF, _ZN4QPDF19updateAllPagesCacheEv) \
    X(QPDF, _ZN4QPDF7getRootEv) \
    X(QPDF, _ZN4QPDF8emptyPDFEv) \
    X(QPDF, _ZN4QPDF9newStreamERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(QPDF, _ZN4QPDF9newStreamEv) \
    X(QPDF, _ZN4QPDFC1Ev) \
    X(QPDF, _ZN4QPDFD1Ev) \
    X(QPDF, _ZN6Buffer7MembersD1Ev) \
    X(QPDF, _ZN6Buffer9getBufferEv) \
    X(QPDF, _ZN6BufferC1EPhm) \
    X(QPDF, _ZN6BufferC1Em) \
    X(QPDF, _ZN8Pl_Flate19setCompressionLevelEi) \
    X(QPDF, _ZN8Pl_Flate5writeEPKhm) \
    X(QPDF, _ZN8Pl_Flate6finishEv) \
    X(QPDF, _ZN8Pl_FlateC1EPKcP8PipelineNS_8action_eEj) \
    X(QPDF, _ZN8Pl_FlateD1Ev) \
    X(QPDF, _ZN9Pl_Buffer22getBufferSharedPointerEv) \
    X(QPDF, _ZN9Pl_Buffer9getBufferEv) \
    X(QPDF, _ZN9Pl_BufferC1EPKcP8Pipeline) \
    X(QPDF, _ZN9Pl_BufferD1Ev) \
    X(QPDF, _ZNK16QPDFObjectHandle9getObjGenEv) \
    X(QPDF, _ZNK4QPDF11anyWarningsEv) \
    X(QPDF, _ZNK4QPDF11isEncryptedEv) \
    X(QPDF, _ZNK6Buffer7getSizeEv) \
    X(QPDF, _ZNK7QPDFExc12getErrorCodeEv) \
    X(QPDF, _ZNK7QPDFExc16getMessageDetailB5cxx11Ev)

/* Member functions take the object as a hidden first argument, and one that returns a vector or a
   string, as suggest does, also gets a hidden pointer to the place for the result. Both travel in
   the ordinary argument registers, so the first call through a stub must not disturb them. */
#define OV_LAZY_HUNSPELL(X) \
    X(HUNSPELL, _ZN8Hunspell3addERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(HUNSPELL, _ZN8Hunspell5spellERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPiPS5_) \
    X(HUNSPELL, _ZN8Hunspell7suggestERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(HUNSPELL, _ZN8HunspellC1EPKcS1_S1_) \
    X(HUNSPELL, _ZN8HunspellD1Ev)

/* Status is returned by value and has its own destructor and ToString in the library, so those are
   listed beside the processor's functions. A string_view argument takes two registers, the length
   and the pointer, which again must both survive the first call. */
#define OV_LAZY_SENTENCEPIECE(X) \
    X(SENTENCEPIECE, _ZN13sentencepiece22SentencePieceProcessor23LoadFromSerializedProtoESt17basic_string_viewIcSt11char_traitsIcEE) \
    X(SENTENCEPIECE, _ZN13sentencepiece22SentencePieceProcessorC1Ev) \
    X(SENTENCEPIECE, _ZN13sentencepiece22SentencePieceProcessorD1Ev) \
    X(SENTENCEPIECE, _ZN13sentencepiece4util6StatusD1Ev) \
    X(SENTENCEPIECE, _ZNK13sentencepiece22SentencePieceProcessor12GetPieceSizeEv) \
    X(SENTENCEPIECE, _ZNK13sentencepiece22SentencePieceProcessor6DecodeERKSt6vectorIiSaIiEEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) \
    X(SENTENCEPIECE, _ZNK13sentencepiece22SentencePieceProcessor6EncodeESt17basic_string_viewIcSt11char_traitsIcEEPSt6vectorIiSaIiEE) \
    X(SENTENCEPIECE, _ZNK13sentencepiece22SentencePieceProcessor6bos_idEv) \
    X(SENTENCEPIECE, _ZNK13sentencepiece22SentencePieceProcessor6eos_idEv) \
    X(SENTENCEPIECE, _ZNK13sentencepiece22SentencePieceProcessor6pad_idEv) \
    X(SENTENCEPIECE, _ZNK13sentencepiece22SentencePieceProcessor6unk_idEv) \
    X(SENTENCEPIECE, _ZNK13sentencepiece4util6Status8ToStringB5cxx11Ev)

/* These are plain C names, for which the symbol and the name in the source are the same. Each
   format or filter is a function of its own, so support for a further one means a further line
   here. */
#define OV_LAZY_ARCHIVE(X) \
    X(ARCHIVE, archive_entry_filetype) \
    X(ARCHIVE, archive_entry_hardlink) \
    X(ARCHIVE, archive_entry_pathname) \
    X(ARCHIVE, archive_entry_symlink) \
    X(ARCHIVE, archive_error_string) \
    X(ARCHIVE, archive_read_data) \
    X(ARCHIVE, archive_read_free) \
    X(ARCHIVE, archive_read_new) \
    X(ARCHIVE, archive_read_next_header) \
    X(ARCHIVE, archive_read_open_filename) \
    X(ARCHIVE, archive_read_open_memory) \
    X(ARCHIVE, archive_read_support_filter_gzip) \
    X(ARCHIVE, archive_read_support_format_tar) \
    X(ARCHIVE, archive_read_support_format_zip)

/* curl_easy_setopt, curl_easy_getinfo, curl_multi_setopt and curl_share_setopt are variadic. On
   x86-64 the caller of such a function also puts a bound on the vector registers used into al, so
   that register counts as an argument too. Going on by a jump, not a new call, is what lets the
   slot serve them without knowing their argument types. */
#define OV_LAZY_CURL(X) \
    X(CURL, curl_easy_cleanup) \
    X(CURL, curl_easy_getinfo) \
    X(CURL, curl_easy_init) \
    X(CURL, curl_easy_reset) \
    X(CURL, curl_easy_setopt) \
    X(CURL, curl_easy_strerror) \
    X(CURL, curl_free) \
    X(CURL, curl_global_init) \
    X(CURL, curl_multi_add_handle) \
    X(CURL, curl_multi_cleanup) \
    X(CURL, curl_multi_info_read) \
    X(CURL, curl_multi_init) \
    X(CURL, curl_multi_perform) \
    X(CURL, curl_multi_poll) \
    X(CURL, curl_multi_remove_handle) \
    X(CURL, curl_multi_setopt) \
    X(CURL, curl_multi_wakeup) \
    X(CURL, curl_share_cleanup) \
    X(CURL, curl_share_init) \
    X(CURL, curl_share_setopt) \
    X(CURL, curl_slist_append) \
    X(CURL, curl_slist_free_all) \
    X(CURL, curl_url) \
    X(CURL, curl_url_cleanup) \
    X(CURL, curl_url_get) \
    X(CURL, curl_url_set) \
    X(CURL, curl_url_strerror)

/* ICU puts its major version into every symbol, as the suffix _72 in the C functions and as the
   namespace icu_72 in the C++ ones. These names and the soname libicuuc.so.72 therefore move
   together: with a library of another major version dlsym would not find u_tolower_72 and the
   first use would end the program. */
#define OV_LAZY_ICU(X) \
    X(ICU, _ZN6icu_7213UnicodeString7toLowerERKNS_6LocaleE) \
    X(ICU, _ZN6icu_7213UnicodeString7toUpperERKNS_6LocaleE) \
    X(ICU, _ZN6icu_7213UnicodeString8fromUTF8ENS_11StringPieceE) \
    X(ICU, _ZN6icu_7213UnicodeStringD1Ev) \
    X(ICU, _ZN6icu_726Locale7getRootEv) \
    X(ICU, _ZN6icu_727UMemorydlEPv) \
    X(ICU, _ZN6icu_728ByteSink15GetAppendBufferEiiPciPi) \
    X(ICU, _ZN6icu_728ByteSink5FlushEv) \
    X(ICU, _ZN6icu_728ByteSinkD2Ev) \
    X(ICU, _ZNK6icu_7213UnicodeString6toUTF8ERNS_8ByteSinkE) \
    X(ICU, _ZNK6icu_7213UnicodeString8char32AtEi) \
    X(ICU, u_charType_72) \
    X(ICU, u_hasBinaryProperty_72) \
    X(ICU, u_isUAlphabetic_72) \
    X(ICU, u_isULowercase_72) \
    X(ICU, u_isUUppercase_72) \
    X(ICU, u_isUWhiteSpace_72) \
    X(ICU, u_strToUpper_72) \
    X(ICU, u_tolower_72) \
    X(ICU, utf8_prevCharSafeBody_72)
/* A notification is a GObject, so what releases it, g_object_unref, is in the GOBJECT group and
   binds separately. */
#define OV_LAZY_NOTIFY(X) \
    X(NOTIFY, notify_init) \
    X(NOTIFY, notify_notification_new) \
    X(NOTIFY, notify_notification_show)

/* The three _sync functions are variadic, ending in a list of attribute names and values closed by
   a null. The store call has six named arguments, which fill all six integer registers, so its
   whole attribute list lies on the stack. The real function must find the stack pointer exactly
   where the caller left it. */
#define OV_LAZY_SECRET(X) \
    X(SECRET, secret_password_clear_sync) \
    X(SECRET, secret_password_free) \
    X(SECRET, secret_password_lookup_sync) \
    X(SECRET, secret_password_store_sync)

/* The object system beneath the notification and key ring libraries. Its type registry must exist
   once in the process; opening it by soname yields the copy those libraries use, so a cast check
   here knows the types they registered. */
#define OV_LAZY_GOBJECT(X) \
    X(GOBJECT, g_object_unref) \
    X(GOBJECT, g_type_check_instance_cast)

/* Setting a handler is a call like the others: if TIFFSetErrorHandler comes first, it is what
   loads the library. TIFFClientOpenExt has more arguments than there are integer registers, so
   part of them are on the stack, and TIFFGetField is variadic. */
#define OV_LAZY_TIFF(X) \
    X(TIFF, TIFFClientOpenExt) \
    X(TIFF, TIFFClose) \
    X(TIFF, TIFFGetField) \
    X(TIFF, TIFFOpen) \
    X(TIFF, TIFFOpenOptionsAlloc) \
    X(TIFF, TIFFOpenOptionsFree) \
    X(TIFF, TIFFOpenOptionsSetErrorHandlerExtR) \
    X(TIFF, TIFFOpenOptionsSetWarningHandlerExtR) \
    X(TIFF, TIFFReadRGBAImageOriented) \
    X(TIFF, TIFFSetErrorHandler) \
    X(TIFF, TIFFSetWarningHandler)

/* The StringPiece type is spelled into most of these names, so a library built with another string
   type in its interface would have different symbols, even for the same calls in the source. */
#define OV_LAZY_RE2(X) \
    X(RE2, _ZN3re23RE29QuoteMetaB5cxx11ERKNS_11StringPieceE) \
    X(RE2, _ZN3re23RE2C1ERKNS_11StringPieceERKNS0_7OptionsE) \
    X(RE2, _ZN3re23RE2D1Ev) \
    X(RE2, _ZNK3re23RE211ProgramSizeEv) \
    X(RE2, _ZNK3re23RE220NamedCapturingGroupsB5cxx11Ev) \
    X(RE2, _ZNK3re23RE25MatchERKNS_11StringPieceEmmNS0_6AnchorEPS1_i)

/* A detector made by uchardet_new is passed to the other four. Since a library is bound whole, the
   first of these calls settles all five slots from the same library. */
#define OV_LAZY_UCHARDET(X) \
    X(UCHARDET, uchardet_data_end) \
    X(UCHARDET, uchardet_delete) \
    X(UCHARDET, uchardet_get_charset) \
    X(UCHARDET, uchardet_handle_data) \
    X(UCHARDET, uchardet_new)

/* The two names ending in Internal do not appear in ordinary source: the inline functions
   WebPGetFeatures and WebPInitDecoderConfig in the library's headers call them with the header's
   ABI version. The list has to follow the undefined symbols of the object files, not the calls as
   they are written. */
#define OV_LAZY_WEBP(X) \
    X(WEBP, WebPDecode) \
    X(WEBP, WebPDecodeRGBA) \
    X(WEBP, WebPFree) \
    X(WEBP, WebPFreeDecBuffer) \
    X(WEBP, WebPGetFeaturesInternal) \
    X(WEBP, WebPGetInfo) \
    X(WEBP, WebPIDecode) \
    X(WEBP, WebPIDelete) \
    X(WEBP, WebPIUpdate) \
    X(WEBP, WebPInitDecoderConfigInternal)

/* zip_source_function takes a callback of the program's. The library calls that through the
   pointer it was given, so such calls back need no slot; only the direction from the program to
   the library is listed. */
#define OV_LAZY_ZIP(X) \
    X(ZIP, zip_close) \
    X(ZIP, zip_compression_method_supported) \
    X(ZIP, zip_discard) \
    X(ZIP, zip_error_clear) \
    X(ZIP, zip_error_fini) \
    X(ZIP, zip_error_init) \
    X(ZIP, zip_error_init_with_code) \
    X(ZIP, zip_error_set) \
    X(ZIP, zip_error_strerror) \
    X(ZIP, zip_error_to_data) \
    X(ZIP, zip_fclose) \
    X(ZIP, zip_file_add) \
    X(ZIP, zip_file_get_comment) \
    X(ZIP, zip_file_get_external_attributes) \
    X(ZIP, zip_file_set_comment) \
    X(ZIP, zip_file_set_dostime) \
    X(ZIP, zip_file_set_external_attributes) \
    X(ZIP, zip_file_set_mtime) \
    X(ZIP, zip_file_strerror) \
    X(ZIP, zip_fopen_index) \
    X(ZIP, zip_fread) \
    X(ZIP, zip_get_archive_comment) \
    X(ZIP, zip_get_num_entries) \
    X(ZIP, zip_open) \
    X(ZIP, zip_open_from_source) \
    X(ZIP, zip_set_archive_comment) \
    X(ZIP, zip_set_file_compression) \
    X(ZIP, zip_source_buffer) \
    X(ZIP, zip_source_buffer_create) \
    X(ZIP, zip_source_close) \
    X(ZIP, zip_source_error) \
    X(ZIP, zip_source_free) \
    X(ZIP, zip_source_function) \
    X(ZIP, zip_source_keep) \
    X(ZIP, zip_source_make_command_bitmap) \
    X(ZIP, zip_source_open) \
    X(ZIP, zip_source_read) \
    X(ZIP, zip_source_stat) \
    X(ZIP, zip_source_zip) \
    X(ZIP, zip_stat_index) \
    X(ZIP, zip_stat_init) \
    X(ZIP, zip_strerror)

/* jpeg_create_compress and jpeg_create_decompress are macros in the header; the symbols are the
   capitalised ones here. They pass the header's version number and structure size, which the
   library compares with its own, so the header used at build time and the soname loaded must
   agree. */
#define OV_LAZY_JPEG(X) \
    X(JPEG, jpeg_CreateCompress) \
    X(JPEG, jpeg_CreateDecompress) \
    X(JPEG, jpeg_destroy_compress) \
    X(JPEG, jpeg_destroy_decompress) \
    X(JPEG, jpeg_finish_compress) \
    X(JPEG, jpeg_finish_decompress) \
    X(JPEG, jpeg_mem_dest) \
    X(JPEG, jpeg_mem_src) \
    X(JPEG, jpeg_read_header) \
    X(JPEG, jpeg_read_scanlines) \
    X(JPEG, jpeg_set_defaults) \
    X(JPEG, jpeg_set_quality) \
    X(JPEG, jpeg_start_compress) \
    X(JPEG, jpeg_start_decompress) \
    X(JPEG, jpeg_std_error) \
    X(JPEG, jpeg_write_scanlines)

/* Applies X to each pair of library and function, so the slots and the binding table are generated
   from one list and cannot drift apart. A new library needs its own list named here, a value in
   the enum, a soname and a place in g_lib_file. */
#define OV_LAZY_FUNCTIONS(X) \
    OV_LAZY_TESSERACT(X) OV_LAZY_LEPT(X) OV_LAZY_QPDF(X) OV_LAZY_HUNSPELL(X) OV_LAZY_SENTENCEPIECE(X) \
    OV_LAZY_ARCHIVE(X) OV_LAZY_CURL(X) OV_LAZY_ICU(X) OV_LAZY_NOTIFY(X) OV_LAZY_SECRET(X) OV_LAZY_GOBJECT(X)     \
    OV_LAZY_TIFF(X) OV_LAZY_RE2(X) OV_LAZY_UCHARDET(X) OV_LAZY_WEBP(X) OV_LAZY_ZIP(X) OV_LAZY_JPEG(X)

/* The values index g_lib_file and g_lib_state, and the names are formed by pasting OV_LIB_ before
   the first argument in the lists, so X(ZIP, zip_open) needs OV_LIB_ZIP. A misspelt library name
   stops the build. */
enum {
    OV_LIB_TESSERACT,
    OV_LIB_LEPT,
    OV_LIB_QPDF,
    OV_LIB_HUNSPELL,
    OV_LIB_SENTENCEPIECE,
    OV_LIB_ARCHIVE,
    OV_LIB_CURL,
    OV_LIB_ICU,
    OV_LIB_NOTIFY,
    OV_LIB_SECRET,
    OV_LIB_GOBJECT,
    OV_LIB_TIFF,
    OV_LIB_RE2,
    OV_LIB_UCHARDET,
    OV_LIB_WEBP,
    OV_LIB_ZIP,
    OV_LIB_JPEG,
    /* Stays last: counting from 0 for TESSERACT to 16 for JPEG, it is 17, the size of both arrays. */
    OV_LIB_COUNT
};

/* The build passes the sonames it found; these are Debian 12's. */
#ifndef OVISTO_SONAME_TESSERACT
#define OVISTO_SONAME_TESSERACT "libtesseract.so.5"
#endif
#ifndef OVISTO_SONAME_LEPT
#define OVISTO_SONAME_LEPT "liblept.so.5"
#endif
#ifndef OVISTO_SONAME_QPDF
#define OVISTO_SONAME_QPDF "libqpdf.so.29"
#endif
#ifndef OVISTO_SONAME_HUNSPELL
#define OVISTO_SONAME_HUNSPELL "libhunspell-1.7.so.0"
#endif
#ifndef OVISTO_SONAME_SENTENCEPIECE
#define OVISTO_SONAME_SENTENCEPIECE "libsentencepiece.so.0"
#endif
#ifndef OVISTO_SONAME_ARCHIVE
#define OVISTO_SONAME_ARCHIVE "libarchive.so.13"
#endif
#ifndef OVISTO_SONAME_CURL
#define OVISTO_SONAME_CURL "libcurl.so.4"
#endif
#ifndef OVISTO_SONAME_ICU
/* Changes only together with the version suffixes in OV_LAZY_ICU. */
#define OVISTO_SONAME_ICU "libicuuc.so.72"
#endif
#ifndef OVISTO_SONAME_NOTIFY
#define OVISTO_SONAME_NOTIFY "libnotify.so.4"
#endif
#ifndef OVISTO_SONAME_SECRET
#define OVISTO_SONAME_SECRET "libsecret-1.so.0"
#endif
#ifndef OVISTO_SONAME_GOBJECT
#define OVISTO_SONAME_GOBJECT "libgobject-2.0.so.0"
#endif
#ifndef OVISTO_SONAME_TIFF
#define OVISTO_SONAME_TIFF "libtiff.so.6"
#endif
#ifndef OVISTO_SONAME_RE2
#define OVISTO_SONAME_RE2 "libre2.so.9"
#endif
#ifndef OVISTO_SONAME_UCHARDET
#define OVISTO_SONAME_UCHARDET "libuchardet.so.0"
#endif
#ifndef OVISTO_SONAME_WEBP
#define OVISTO_SONAME_WEBP "libwebp.so.7"
#endif
#ifndef OVISTO_SONAME_ZIP
#define OVISTO_SONAME_ZIP "libzip.so.4"
#endif
#ifndef OVISTO_SONAME_JPEG
#define OVISTO_SONAME_JPEG "libjpeg.so.62"
#endif

/* Filled by position, so the order must be that of the enum; two names exchanged would make dlsym
   search the wrong library. A name left out would leave a null at the end, and dlopen of null
   opens the program itself rather than failing. */
static const char* const g_lib_file[OV_LIB_COUNT] = {
    OVISTO_SONAME_TESSERACT, OVISTO_SONAME_LEPT,    OVISTO_SONAME_QPDF, OVISTO_SONAME_HUNSPELL,
    OVISTO_SONAME_SENTENCEPIECE, OVISTO_SONAME_ARCHIVE, OVISTO_SONAME_CURL, OVISTO_SONAME_ICU,
    OVISTO_SONAME_NOTIFY, OVISTO_SONAME_SECRET, OVISTO_SONAME_GOBJECT, OVISTO_SONAME_TIFF, OVISTO_SONAME_RE2,
    OVISTO_SONAME_UCHARDET, OVISTO_SONAME_WEBP, OVISTO_SONAME_ZIP, OVISTO_SONAME_JPEG};

/* A slot a function, first pointing at its stub. */
#define OV_DECLARE(lib, name)                                                  \
    extern void ov_first_##name(void) __attribute__((visibility("hidden")));   \
    __attribute__((visibility("hidden"), used)) void* ov_slot_##name = (void*)ov_first_##name;
/* X(ZIP, zip_open) becomes the variable ov_slot_zip_open, initialised with the address of
   ov_first_zip_open. The slots are not static, so assembly can refer to them by name, and hidden,
   so they stay private to the program. A function listed twice would define its slot twice and not
   compile. */
OV_LAZY_FUNCTIONS(OV_DECLARE)
#undef OV_DECLARE

typedef struct {
    /* The address of the slot, not its content: it serves both as the key by which a call is
       recognised and as the place to write the function's address. */
    void** slot;
    /* An OV_LIB_ value; one byte is ample for 17 libraries. */
    unsigned char lib;
    /* The symbol passed to dlsym, and what the message shows when it is not found. */
    const char* name;
} ov_lazy_entry;

/* The row for zip_open is {&ov_slot_zip_open, OV_LIB_ZIP, "zip_open"}. The table is constant,
   which is why ov_lazy_bind may search it without the lock. */
static const ov_lazy_entry g_entries[] = {
#define OV_ENTRY(lib, name) {&ov_slot_##name, OV_LIB_##lib, #name},
    OV_LAZY_FUNCTIONS(OV_ENTRY)
#undef OV_ENTRY
};
#define OV_ENTRY_COUNT (sizeof g_entries / sizeof g_entries[0])

/* One lock for all libraries, held through dlopen. The constructors of a library being loaded run
   with it held, so they must not get into a stub on the same thread: the mutex is not recursive. */
static pthread_mutex_t g_lazy_lock = PTHREAD_MUTEX_INITIALIZER;
/* Static storage starts it at 0 for every library. There is no value for a failed attempt, because
   a failure does not return. */
static int g_lib_state[OV_LIB_COUNT]; /* 0 not tried, 1 bound; under the lock */

/* These libraries are the program's dependencies as much as when it linked them: one that
   cannot be loaded ends the program as the dynamic loader would have at start, with its
   message. */
static void ov_lazy_fail(const char* file, const char* what) {
    fprintf(stderr, "ovisto-desktop: cannot load %s: %s\n", file, what ? what : "unknown error");
    /* Never returns, and ov_lazy_bind relies on that: it goes on using the handle and the function
       address with no further check. */
    abort();
}

/* Called by a stub with its slot: binds the slot's library whole, and gives the address the
   call goes on to. */
__attribute__((visibility("hidden"), used)) void* ov_lazy_bind(void** slot) {
    /* A linear search is enough, as a bound slot no longer leads here. Several threads may still
       arrive for the same slot if they all read it before it was filled. */
    size_t at = 0;
    while (at < OV_ENTRY_COUNT && g_entries[at].slot != slot) ++at;
    /* The slot belongs to no listed function, so there is no library to name in a message. */
    if (at == OV_ENTRY_COUNT) abort();
    const int lib = g_entries[at].lib;
    pthread_mutex_lock(&g_lazy_lock);
    /* A thread that waited for the lock while another bound the library finds 1 here, skips the
       work and takes the finished address below. */
    if (g_lib_state[lib] == 0) {
        /* RTLD_NOW resolves the library's own undefined functions at once, so a broken
           installation shows here and not at some later call. RTLD_LOCAL keeps its symbols out of
           the lookups of libraries loaded afterwards. The handle is deliberately kept open, since
           the slots hold addresses inside the library. */
        void* handle = dlopen(g_lib_file[lib], RTLD_NOW | RTLD_LOCAL);
        if (!handle) ov_lazy_fail(g_lib_file[lib], dlerror());
        /* Fills every slot of this library, not just the one called: after a first zip_open, a
           call of zip_close goes straight to the library. */
        for (size_t i = 0; i < OV_ENTRY_COUNT; ++i) {
            if (g_entries[i].lib != lib) continue;
            /* dlsym on a handle also searches the libraries it depends on, so a function may be
               found in one of those. */
            void* fn = dlsym(handle, g_entries[i].name);
            if (!fn) ov_lazy_fail(g_lib_file[lib], g_entries[i].name);
            /* Other threads jump through the slots without taking the lock, so each store is
               atomic: they see either the stub or the complete address. One that still sees the
               stub comes here and waits. Release order makes the loading visible before the
               address is. */
            __atomic_store_n(g_entries[i].slot, fn, __ATOMIC_RELEASE);
        }
        /* Set only after the last slot is filled, so 1 means that the whole library is bound. */
        g_lib_state[lib] = 1;
    }
    pthread_mutex_unlock(&g_lazy_lock);
    /* Reads the slot again, as the address may have been stored by another thread; the acquire
       pairs with the release store above. By now it can no longer hold the stub, so the call
       cannot loop back here. */
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

/* A stub may only pass a slot that is in g_entries, or its first call ends in the abort above. In
   the other direction, a listed function whose ov_first_ symbol is defined nowhere stops the link,
   because its slot's initial value refers to it. */
OV_LAZY_STUBS

/* The type descriptions of the libraries' base classes that the program's own classes (the
   page and document helpers of the PDF library, ICU's string sink) name as theirs. They are
   data, which no stub can stand in for, so the program holds its own copies, as it does of
   every type whose description the headers emit: the C++ runtime matches types by name, so
   catching and casting work across the copies. Weak, as the compiler makes such copies. */
#define OV_TYPE_NAME(sym, text)                                            \
    ".section .rodata." sym ",\"aG\",@progbits," sym ",comdat\n"            \
    ".weak " sym "\n.hidden " sym "\n.type " sym ", @object\n" sym ":\n"   \
    "    .string \"" text "\"\n.size " sym ", .-" sym "\n"
#define OV_TYPE_INFO(sym, name_sym, kind, extra)                                   \
    ".section .data.rel.ro." sym ",\"awG\",@progbits," sym ",comdat\n"              \
    ".p2align 3\n.weak " sym "\n.hidden " sym "\n.type " sym ", @object\n" sym ":\n" \
    "    .quad _ZTVN10__cxxabiv1" kind "E+16\n    .quad " name_sym "\n" extra       \
    ".size " sym ", .-" sym "\n"
__asm__(OV_TYPE_NAME("_ZTS16QPDFObjectHelper", "16QPDFObjectHelper")
        OV_TYPE_INFO("_ZTI16QPDFObjectHelper", "_ZTS16QPDFObjectHelper", "17__class_type_info", "")
        OV_TYPE_NAME("_ZTS18QPDFDocumentHelper", "18QPDFDocumentHelper")
        OV_TYPE_INFO("_ZTI18QPDFDocumentHelper", "_ZTS18QPDFDocumentHelper", "17__class_type_info", "")
        OV_TYPE_NAME("_ZTSN6icu_727UMemoryE", "N6icu_727UMemoryE")
        OV_TYPE_INFO("_ZTIN6icu_727UMemoryE", "_ZTSN6icu_727UMemoryE", "17__class_type_info", "")
        OV_TYPE_NAME("_ZTSN6icu_728ByteSinkE", "N6icu_728ByteSinkE")
        OV_TYPE_INFO("_ZTIN6icu_728ByteSinkE", "_ZTSN6icu_728ByteSinkE", "20__si_class_type_info",
                     "    .quad _ZTIN6icu_727UMemoryE\n")
        ".text\n");
