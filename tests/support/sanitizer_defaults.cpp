// Leaks inside third-party libraries that the tests cannot free (font caches that Qt's text layout
// fills, the session bus connection) are not the host's; LeakSanitizer reads these when it starts.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
