#include "addon-common/x_error_handler.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>

namespace addon {
namespace {

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

std::atomic<XErrorLogger> errorLogger{nullptr};

int logAndGoOn(Display*, XErrorEvent* event) {
  if (const XErrorLogger logger = errorLogger.load()) logger(int(event->error_code), int(event->request_code));
  return 0;
}

}  // namespace

bool installNonFatalXErrorHandler(XErrorLogger logger) {
  // The libX11 that JUCE loads at run time; the add-ons do not link it.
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
  errorLogger.store(logger);
  set(logAndGoOn);
  return true;
}

}  // namespace addon
