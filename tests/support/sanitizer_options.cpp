// What the leak checker of a sanitized build leaves out of its report: memory allocated inside
// fontconfig. After the font list is read and every object the catalogue made is destroyed,
// fontconfig still keeps a few hundred patterns for its caches, reported in some runs and not
// in others. The rule leaves out every leak allocated inside fontconfig, also one of ours made
// through it, so the catalogue's code destroys each object it creates. Leaks of our own code and
// of every other library are still reported. The link options of the test support library
// refer to the function, so every sanitized test program keeps it.
#if OVISTO_SANITIZED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
