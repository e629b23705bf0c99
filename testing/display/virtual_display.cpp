// Display tests run on a bare virtual X server, where no window manager has interned the ICCCM and
// EWMH atoms. JUCE, outside a standalone application, then sets a window property named by atom 0
// (WM_PROTOCOLS does not exist yet), and Xlib's default error handler ends the process. Every display
// test program carries this file: before main it interns the atoms a window manager would, through
// the same libX11 that JUCE loads at run time, and keeps its connection open for the program's life,
// since the server forgets its atoms when its last client goes.
#include <dlfcn.h>

#include <cstdlib>

namespace {

using OpenDisplay = void* (*)(const char*);
using InternAtom = unsigned long (*)(void*, const char*, int);

constexpr const char* kWindowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE",
    "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE", "_NET_FRAME_EXTENTS",
    "_NET_WORKAREA", "_MOTIF_WM_HINTS",
};

// The connection, held for the program's life; a leak checker sees it kept, not lost.
void* volatile keptConnection = nullptr;

bool internWindowManagerAtoms() {
  if (std::getenv("DISPLAY") == nullptr) return false;
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  const auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
  const auto internAtom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
  if (openDisplay == nullptr || internAtom == nullptr) return false;
  void* display = openDisplay(nullptr);
  if (display == nullptr) return false;
  for (const char* name : kWindowManagerAtoms) internAtom(display, name, 0);
  keptConnection = display;
  return true;
}

[[maybe_unused]] const bool atomsInterned = internWindowManagerAtoms();

}  // namespace
