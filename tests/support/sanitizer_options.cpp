// What the sanitizers of a sanitized build are told before a test program starts.
//
// The leak checker's report leaves out memory allocated inside fontconfig. After the font list
// is read and every object the catalogue made is destroyed, fontconfig still keeps a few hundred
// patterns for its caches, reported in some runs and not in others. The rule leaves out every
// leak allocated inside fontconfig, also one of ours made through it, so the catalogue's code
// destroys each object it creates. Leaks of our own code and of every other library are still
// reported.
//
// The address sanitizer does not follow `__tls_get_addr`: on this glibc it records a dynamic
// thread-local block of a library loaded with dlopen with a range that is not mapped ("DTLS …
// at 0x340-0x7000001442" in its verbose log), and the leak checker's tracer dies reading it as
// the program ends, failing a test that passed. The dynamic blocks are then not scanned for
// pointers; stacks, globals and static thread-local storage still are.
//
// The link options of the test support library refer to both functions, so every sanitized
// test program keeps them.
#if OVISTO_SANITIZED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
