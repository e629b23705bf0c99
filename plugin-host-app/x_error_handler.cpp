#include "plugin-host-app/x_error_handler.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "effects/foundation/logging/logger.h"

namespace {

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

int logAndGoOn(Display*, XErrorEvent* event) {
  TSO_LOG(tessaro::LogLevel::Warn, "Ignoring an X error (code " + juce::String(int(event->error_code)) + ", request " +
                                       juce::String(int(event->request_code)) + ")");
  return 0;
}

}  // namespace

void installNonFatalXErrorHandler() {
  // JUCE installs its handler when it opens the display; ours goes in after it.
  juce::Desktop::getInstance();
  // The same libX11 that JUCE loads at run time; the program does not link it.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return;
  if (const auto set = reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetErrorHandler"))) set(logAndGoOn);
}
