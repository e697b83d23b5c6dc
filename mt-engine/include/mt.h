/* The offline translation engine's flat interface. Every engine type hides
 * behind the opaque handle; failures return 0 / -1 / -2 (or a null handle) and
 * leave their text in a per-thread slot read by mt_last_error. No C++
 * exception crosses this boundary. */
#ifndef MT_H
#define MT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mt_model mt_model;

typedef struct mt_load_params {
    int32_t backend;         /* 0 automatic, 1 CPU only, 2 Metal */
    int32_t device;          /* index among the eligible GPU devices */
    int32_t n_threads;       /* CPU threads; 0 or less keeps the default */
    int32_t flash_attention; /* 0 automatic, 1 off, 2 on */
    int32_t map_files;       /* nonzero: use the mapped model files directly */
} mt_load_params;

typedef struct mt_translate_params {
    int32_t beam_size;    /* below 2: greedy */
    float length_penalty; /* exponent of the length normalisation */
    float length_ratio;   /* output tokens allowed per source token */
    int32_t length_extra; /* output tokens allowed on top of the ratio */
    int32_t max_length;   /* upper bound of any output length */
    int32_t batch_size;   /* sources decoded together; below 2: one */
} mt_translate_params;

typedef struct mt_translations {
    char** texts; /* count strings, each malloc'd, and the array itself */
    size_t count;
    size_t source_tokens;
    size_t output_tokens;
    double encode_ms;
    double decode_ms;
} mt_translations;

mt_load_params mt_load_default_params(void);
mt_translate_params mt_translate_default_params(void);

/* params may be null (the defaults). Returns null on failure. */
mt_model* mt_load(const char* const* paths, size_t count, const mt_load_params* params);
/* Adds language modules, all or none: 0, -1, or -2 for a module of another core. */
int mt_add_files(mt_model* model, const char* const* paths, size_t count);
int mt_has_language(const mt_model* model, const char* code);
/* Fills out (zeroed first); release it with mt_translations_free. */
int mt_translate(mt_model* model, const char* const* texts, size_t count, const char* source,
                 const char* target, const mt_translate_params* params, mt_translations* out);
void mt_translations_free(mt_translations* out);
void mt_free(mt_model* model);
/* The calling thread's last error text; empty when none. */
const char* mt_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* MT_H */
