// A libEGL that lacks some entry points; those it has are never called.
extern "C" {
// A lookup by name needs only the symbol, so the real signature doesn't matter. Default visibility
// exports it even from a library built with hidden visibility.
#define TSO_FAKE_ENTRY(name) \
  __attribute__((visibility("default"))) int name() { return 0; }
#ifndef TSO_FAKE_EGL_NO_DISPLAY_NO_RELEASE_THREAD
// eglReleaseThread is in neither variant; the macro takes this entry away as well.
TSO_FAKE_ENTRY(eglGetPlatformDisplayEXT)
#endif
TSO_FAKE_ENTRY(eglInitialize)
TSO_FAKE_ENTRY(eglTerminate)
TSO_FAKE_ENTRY(eglQueryString)
TSO_FAKE_ENTRY(eglChooseConfig)
TSO_FAKE_ENTRY(eglCreatePbufferSurface)
TSO_FAKE_ENTRY(eglDestroySurface)
TSO_FAKE_ENTRY(eglBindAPI)
TSO_FAKE_ENTRY(eglCreateContext)
TSO_FAKE_ENTRY(eglDestroyContext)
TSO_FAKE_ENTRY(eglMakeCurrent)
TSO_FAKE_ENTRY(eglGetCurrentContext)
TSO_FAKE_ENTRY(eglGetError)
__attribute__((visibility("default"))) void* eglGetProcAddress(const char*) { return nullptr; }
}
