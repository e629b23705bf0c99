// The add-ons' X error handler on a real (virtual) X server: an X error no longer ends the process
// and reaches the logger, and a handler that the host process installed first stays in charge.
#include "addon-common/x_error_handler.h"

#include <gtest/gtest.h>

// After the test framework: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xlib.h>
#include <dlfcn.h>

namespace {

// Xlib through the library JUCE loads at run time, as the add-ons reach it.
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
int loggedBadWindows = 0;
void countBadWindows(int errorCode, int) {
  if (errorCode == BadWindow) ++loggedBadWindows;
}

int hostHandler(Display*, XErrorEvent* event) {
  if (event->error_code == BadWindow) ++hostErrors;
  return 0;
}

TEST(NonFatalXErrorHandler, AnXErrorIsLoggedAndTheProcessGoesOn) {
  const Xlib x;
  ASSERT_NE(x.library, nullptr);
  x.setErrorHandler(nullptr);
  ASSERT_TRUE(addon::installNonFatalXErrorHandler(countBadWindows));
  // Installing twice keeps ours.
  ASSERT_TRUE(addon::installNonFatalXErrorHandler(countBadWindows));
  loggedBadWindows = 0;
  provokeError(x);
  provokeError(x);
  EXPECT_EQ(loggedBadWindows, 2);
  SUCCEED() << "Xlib's default handler would have ended the process";
}

TEST(NonFatalXErrorHandler, AHandlerOfTheHostProcessIsKept) {
  const Xlib x;
  x.setErrorHandler(hostHandler);
  EXPECT_FALSE(addon::installNonFatalXErrorHandler(countBadWindows));
  hostErrors = 0;
  provokeError(x);
  EXPECT_EQ(hostErrors, 1);
  x.setErrorHandler(nullptr);
}

}  // namespace
