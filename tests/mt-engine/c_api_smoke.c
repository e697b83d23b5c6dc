/* A plain C caller of the engine: load a model, check languages, translate a
 * batch, print the results, free everything. Usage: c_api_smoke SOURCE TARGET
 * MODEL_FILE... Exit status 0 on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mt.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s SOURCE TARGET MODEL_FILE...\n", argv[0]);
        return 2;
    }
    mt_load_params lp = mt_load_default_params();
    lp.n_threads = 2;
    mt_model* model = mt_load((const char* const*)(argv + 3), (size_t)(argc - 3), &lp);
    if (model == NULL) {
        fprintf(stderr, "load failed: %s\n", mt_last_error());
        return 1;
    }
    if (!mt_has_language(model, argv[1]) || !mt_has_language(model, argv[2])) {
        fprintf(stderr, "languages missing\n");
        mt_free(model);
        return 1;
    }
    const char* texts[] = {"the cat sat on the mat", NULL, "salom dunyo", "the dog ran far away home"};
    mt_translate_params tp = mt_translate_default_params();
    tp.batch_size = 2;
    mt_translations out;
    memset(&out, 0xAB, sizeof out); /* the engine must zero it */
    if (mt_translate(model, texts, 4, argv[1], argv[2], &tp, &out) != 0) {
        fprintf(stderr, "translate failed: %s\n", mt_last_error());
        mt_free(model);
        return 1;
    }
    int status = out.count == 4 && out.source_tokens > 0 ? 0 : 1;
    for (size_t i = 0; i < out.count; ++i) printf("%zu\t%s\n", i, out.texts[i]);
    printf("tokens %zu -> %zu\n", out.source_tokens, out.output_tokens);
    mt_translations_free(&out);
    mt_translations_free(&out); /* harmless */
    if (out.texts != NULL || out.count != 0) status = 1;

    /* A failure leaves its text for this thread. */
    if (mt_translate(model, texts, 1, "xx_Xxxx", argv[2], NULL, &out) == 0 || strlen(mt_last_error()) == 0)
        status = 1;
    mt_free(model);
    mt_free(NULL);
    mt_translations_free(NULL);
    return status;
}
