#include "engine/addon/x_error_handler.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <string>

#include "engine/core/log.h"

namespace tessaro::audio_engine::addon {
namespace {

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

int logAndGoOn(Display*, XErrorEvent* event) {
  core::log(core::LogLevel::warning, "ignoring an X error (code " + std::to_string(int(event->error_code)) +
                                         ", request " + std::to_string(int(event->request_code)) + ")");
  return 0;
}

}  // namespace

bool installNonFatalXErrorHandler() {
  // The libX11 the effects library loads at run time; the add-on does not link it.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  const auto set = reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetErrorHandler"));
  if (set == nullptr) return false;
  // Setting none restores Xlib's default and returns the handler before it: two calls tell the
  // current handler and the default apart.
  const XErrorHandler current = set(nullptr);
  const XErrorHandler xlibDefault = set(nullptr);
  if (current != xlibDefault && current != logAndGoOn) {
    set(current);
    return false;
  }
  set(logAndGoOn);
  return true;
}

}  // namespace tessaro::audio_engine::addon
