/* libpdfium.so over MuPDF: its hash tables start small.

   MuPDF's resource store asks for a table of 4,096 entries when its context is made (some
   230 KB zeroed, every page of it faulted in), where a page's text keeps a few dozen. Its tables double as they fill, under the store's lock where they have one,
   so a table started small grows to what the store holds; lookups find the same either way.
   The link sends MuPDF's calls here. */
#include "platform/pdfium/pdfium_internal.h"

#ifdef OVISTO_PDFIUM_STORE_WRAP

/* Entries a table starts with at most. */
#define OV_HASH_START 256

fz_hash_table* __real_fz_new_hash_table(fz_context* ctx, int initialsize, int keylen, int lock,
                                        fz_hash_table_drop_fn* drop_val);
fz_hash_table* __wrap_fz_new_hash_table(fz_context* ctx, int initialsize, int keylen, int lock,
                                        fz_hash_table_drop_fn* drop_val);

fz_hash_table* __wrap_fz_new_hash_table(fz_context* ctx, int initialsize, int keylen, int lock,
                                        fz_hash_table_drop_fn* drop_val) {
    return __real_fz_new_hash_table(ctx, initialsize > OV_HASH_START ? OV_HASH_START : initialsize, keylen, lock,
                                    drop_val);
}

#endif
