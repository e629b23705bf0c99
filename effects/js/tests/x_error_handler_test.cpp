// The add-on's X error handler on a real (virtual) X server: an X error no longer ends the process,
// and a handler that the host process installed first stays in charge.
#include "effects/js/x_error_handler.h"

#include <gtest/gtest.h>

// After the test framework: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xlib.h>
#include <dlfcn.h>

namespace {

// Xlib through the library JUCE loads at run time, as the add-on reaches it.
struct Xlib {
  void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  template <typename Function>
  Function get(const char* name) const {
    return reinterpret_cast<Function>(dlsym(library, name));
  }
  decltype(&XOpenDisplay) openDisplay = get<decltype(&XOpenDisplay)>("XOpenDisplay");
  decltype(&XCloseDisplay) closeDisplay = get<decltype(&XCloseDisplay)>("XCloseDisplay");
  decltype(&XDestroyWindow) destroyWindow = get<decltype(&XDestroyWindow)>("XDestroyWindow");
  decltype(&XSync) sync = get<decltype(&XSync)>("XSync");
  decltype(&XSetErrorHandler) setErrorHandler = get<decltype(&XSetErrorHandler)>("XSetErrorHandler");
};

// Destroys a window that does not exist; the server answers with BadWindow.
void provokeError(const Xlib& x) {
  Display* display = x.openDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  x.destroyWindow(display, 0x7ffff0);
  x.sync(display, False);
  x.closeDisplay(display);
}

int hostErrors = 0;
int hostHandler(Display*, XErrorEvent* event) {
  if (event->error_code == BadWindow) ++hostErrors;
  return 0;
}

TEST(NonFatalXErrorHandler, AnXErrorIsLoggedAndTheProcessGoesOn) {
  const Xlib x;
  ASSERT_NE(x.library, nullptr);
  x.setErrorHandler(nullptr);
  ASSERT_TRUE(tessaro::fxjs::installNonFatalXErrorHandler());
  // Installing twice keeps ours.
  ASSERT_TRUE(tessaro::fxjs::installNonFatalXErrorHandler());
  provokeError(x);
  provokeError(x);
  SUCCEED() << "Xlib's default handler would have ended the process";
}

TEST(NonFatalXErrorHandler, AHandlerOfTheHostProcessIsKept) {
  const Xlib x;
  x.setErrorHandler(hostHandler);
  EXPECT_FALSE(tessaro::fxjs::installNonFatalXErrorHandler());
  hostErrors = 0;
  provokeError(x);
  EXPECT_EQ(hostErrors, 1);
  x.setErrorHandler(nullptr);
}

}  // namespace
