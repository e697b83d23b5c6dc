// What the sanitizers of a sanitized build are told before a test program starts.
//
// The leak checker's report leaves out memory allocated inside fontconfig. After the font list
// is read and every object the catalogue made is destroyed, fontconfig still keeps a few hundred
// patterns for its caches, reported in some runs and not in others. The rule leaves out every
// leak allocated inside fontconfig, also one of ours made through it, so the catalogue's code
// destroys each object it creates. Leaks of our own code and of every other library are still
// reported.
//
// The address sanitizer does not follow `__tls_get_addr`. The runtime of this compiler misreads
// some of glibc's dynamic TLS blocks (it takes one for an old glibc's header and scans a bogus
// range, "DTLS … at 0x340-0x7000001442" in its verbose log), which ends the leak check at exit
// with "Tracer caught signal 11" in any program that loaded pdfium's thread-local state. The
// dynamic blocks are then not scanned; stacks, globals and static thread-local storage still
// are, and leaks elsewhere are still found.
//
// The link options of the test support library refer to both functions, so every sanitized
// test program keeps them. The options are weak: a test program that sets its own (one that
// loads GTK and checks no leaks) keeps those.
#if OVISTO_SANITIZED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
