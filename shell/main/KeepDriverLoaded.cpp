// Sanitizer builds of shell programs only (mox_keep_driver_loaded in shell/CMakeLists.txt adds
// this file): loads Mesa's driver library once more, marked never to be unloaded. The shell
// terminates its EGL display at the end of every run, which unloads the driver; the leak
// checker then sees the driver's own leaks as coming from an unknown module and can no longer
// attribute them to the driver (scripts/lsan.supp silences them by library name). Nothing of
// the shell's own behaviour changes.
#if defined(__SANITIZE_ADDRESS__) && defined(MOX_MESA_DRIVER)
#include <dlfcn.h>

namespace {
struct KeepDriverLoaded {
  KeepDriverLoaded() { dlopen(MOX_MESA_DRIVER, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE); }
} keepDriverLoaded;
}  // namespace
#endif
