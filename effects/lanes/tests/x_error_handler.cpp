// A plug-in editor's teardown can ask the X server about a window that its host has already taken
// away, which the server answers with an error. JUCE installs its error handler only in standalone
// applications, and Xlib's default handler ends the process; the processes that show editors (the
// application's, the plug-in host's) have a handler of their own. This test program gets one that
// ignores such errors, through the same libX11 that JUCE loads at run time.
#include <dlfcn.h>

namespace {

using ErrorHandler = int (*)(void*, void*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

int ignoreError(void*, void*) { return 0; }

bool installIgnoringErrorHandler() {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  const auto setErrorHandler = reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetErrorHandler"));
  if (setErrorHandler == nullptr) return false;
  setErrorHandler(ignoreError);
  return true;
}

[[maybe_unused]] const bool errorHandlerInstalled = installIgnoringErrorHandler();

}  // namespace
