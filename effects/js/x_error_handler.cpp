#include "effects/js/x_error_handler.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include "effects/foundation/logger.h"

namespace tessaro::fxjs {
namespace {

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

int logAndGoOn(Display*, XErrorEvent* event) {
  TSO_LOG(LogLevel::Warn, "Ignoring an X error (code " + juce::String(int(event->error_code)) + ", request " +
                              juce::String(int(event->request_code)) + ")");
  return 0;
}

}  // namespace

bool installNonFatalXErrorHandler() {
  // The same libX11 that JUCE loads at run time; the add-on does not link it.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  const auto set = reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetErrorHandler"));
  if (set == nullptr) return false;
  // Setting null restores Xlib's default and returns the handler before it, so two calls tell
  // the current handler and the default apart.
  const XErrorHandler current = set(nullptr);
  const XErrorHandler xlibDefault = set(nullptr);
  if (current != xlibDefault && current != logAndGoOn) {
    set(current);
    return false;
  }
  set(logAndGoOn);
  return true;
}

}  // namespace tessaro::fxjs
