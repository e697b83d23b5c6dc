#pragma once
// Where the source tree, the build tree and the test data lie. Only tree_paths.cpp is compiled
// with the absolute paths; a test's own object names these arrays (through the macros the
// support library defines) and so compiles to the same bytes in every checkout, which lets a
// fresh clone take it from the compiler cache.
extern "C" const char ovisto_test_source_dir[];
extern "C" const char ovisto_test_binary_dir[];
extern "C" const char ovisto_test_data_dir[];
