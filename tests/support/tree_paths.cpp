#include "support/tree_paths.hpp"

// Constant-initialised, so tests may read them during static initialisation.
extern "C" const char ovisto_test_source_dir[] = OVISTO_TREE_SOURCE;
extern "C" const char ovisto_test_binary_dir[] = OVISTO_TREE_BINARY;
extern "C" const char ovisto_test_data_dir[] = OVISTO_TREE_DATA;
