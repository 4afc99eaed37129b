// For test programs that load the multimedia and platform plugins: LeakSanitizer's exit check
// reads the main thread's dynamic TLS as it tracked it through __tls_get_addr, and after those
// plugins are loaded that record can hold a stale range, so the check itself crashes once the
// tests have passed. Static TLS is still scanned.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
