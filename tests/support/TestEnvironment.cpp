// Process set-up shared by every test binary: the debug log on (so tests can
// check its lines; they are captured, not sent), and sanitizer options that
// do not depend on how the test is started.
#include <cstdlib>

namespace {

struct DebugLogOn {
    DebugLogOn() { setenv("SDK_LOG", "on", 0); }
} g_debugLogOn;

}  // namespace

extern "C" {

// umockdev's preload library comes first in the link order of e2e tests.
__attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "verify_asan_link_order=0:detect_leaks=1:abort_on_error=0";
}

__attribute__((used, visibility("default"))) const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

__attribute__((used, visibility("default"))) const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1";
}

}  // extern "C"
