/*
 * Exercises GlContext with real libraries: creation, sharing, moves between threads, extension
 * requests and failures to load. Most tests get a context from makeTestContext and read its state
 * back through egl(), gl() and DisplayUses; the load failures call GlContext::create on a
 * temporary folder of prepared libraries and compare the error text. Contexts share one display
 * with a count of its uses, so the tests compare that count with one they took earlier.
 */
#include "engine/video/gl/context/gl_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/video/gl/context/display_uses.h"
#include "engine/video/gl/context/egl_state.h"
#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/tests/test_context.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::video {
namespace {

namespace fs = std::filesystem;
using testing::makeTestContext;
using testing::readPixel;
using testing::TempFolder;

TEST(GlContext, CreatesACurrentEs3ContextOnLlvmpipe) {
  auto context = makeTestContext();
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->isCurrent());
  const std::string& description = context->description();
  // rfind(text, 0) can match at position 0 only, so a result of 0 means that the description
  // starts with the text.
  EXPECT_EQ(description.rfind("EGL (Mesa Project, 1.5); llvmpipe", 0), 0u) << description;
  EXPECT_NE(description.find("; OpenGL ES 3."), std::string::npos) << description;
  EXPECT_TRUE(description.ends_with("; WebGL compatibility")) << description;
  EXPECT_TRUE(context->hasExtension("GL_OES_EGL_image"));
  // Only the start of a longer listed name, so it must not count.
  EXPECT_FALSE(context->hasExtension("GL_OES_EGL"));
  EXPECT_EQ(context->d3d11Device(), nullptr);
  EXPECT_EQ(context->gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlContext, WithoutWebglCompatibilityTheDescriptionSaysNothingOfIt) {
  auto context = makeTestContext(false);
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->options().webglCompatibility);
  EXPECT_EQ(context->description().find("WebGL"), std::string::npos);
}

TEST(GlContext, ContextsShareOneDisplayWhichEndsWithTheLastOfThem) {
  auto first = makeTestContext();
  ASSERT_TRUE(first);
  void* display = first->egl().display;
  // Taken while first is alive, so it is at least 1. If it is 1, the counts that follow are 2 with
  // second, 1 without first and 0 at the end.
  const std::size_t before = DisplayUses::count(display);
  ASSERT_GE(before, 1u);
  auto second = makeTestContext();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->egl().display, display);
  EXPECT_EQ(DisplayUses::count(display), before + 1);
  first.reset();
  EXPECT_EQ(DisplayUses::count(display), before);
  // Dropping first must not terminate the display under second; making second current shows that
  // it still works.
  ASSERT_TRUE(second->makeCurrent());
  EXPECT_TRUE(second->isCurrent());
  second.reset();
  EXPECT_EQ(DisplayUses::count(display), before - 1);
}

TEST(GlContext, ASharedContextSeesTheSourcesTexturesAndOutlivesIt) {
  auto source = makeTestContext();
  ASSERT_TRUE(source);
  const GlFunctions& gl = source->gl();
  GLuint texture = 0;
  gl.glGenTextures(1, &texture);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  const std::uint8_t pixel[4] = {10, 200, 30, 255};
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  // Another context is sure to see a change to a shared object only once the commands that made it
  // have completed, so the upload is finished before the switch.
  gl.glFinish();

  std::string error;
  auto shared = source->createShared(error);
  ASSERT_TRUE(shared) << error;
  // A thread has one current context for an API, so the shared one takes the source's place.
  EXPECT_TRUE(shared->isCurrent());
  EXPECT_FALSE(source->isCurrent());
  EXPECT_EQ(shared->description(), source->description());
  void* display = source->egl().display;
  const std::size_t uses = DisplayUses::count(display);
  // The texture isn't deleted with the source: shared objects live on while a context of their
  // share group does.
  source.reset();
  EXPECT_EQ(DisplayUses::count(display), uses - 1);

  const GlFunctions& sharedGl = shared->gl();
  // Framebuffer objects aren't shared between contexts, so this one needs its own to read the
  // texture through.
  GLuint framebuffer = 0;
  sharedGl.glGenFramebuffers(1, &framebuffer);
  sharedGl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  sharedGl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  EXPECT_EQ(readPixel(sharedGl, 0, 0), (std::array<int, 4>{10, 200, 30, 255}));
  sharedGl.glDeleteFramebuffers(1, &framebuffer);
}

TEST(GlContext, MovesBetweenThreadsThroughReleaseAndMakeCurrent) {
  auto context = makeTestContext();
  ASSERT_TRUE(context);
  // A context can be current in one thread at a time, so it is released here before the other
  // thread takes it, and released there before it comes back.
  context->releaseCurrent();
  EXPECT_FALSE(context->isCurrent());
  bool currentThere = false;
  // join() comes before the read of currentThere, so a plain bool needs no lock.
  std::thread([&] {
    currentThere = context->makeCurrent() && context->isCurrent();
    context->releaseCurrent();
  }).join();
  EXPECT_TRUE(currentThere);
  EXPECT_TRUE(context->makeCurrent());
}

TEST(GlContext, RequestingAnAbsentUnrequestableExtensionChangesNothing) {
  auto context = makeTestContext();
  ASSERT_TRUE(context);
  // A copy, so that a change to the context's own list shows in the comparison below.
  const std::string extensions = context->egl().contextExtensions;
  EXPECT_FALSE(context->requestExtension("GL_EXT_multisampled_render_to_texture"));
  EXPECT_FALSE(context->requestExtension("GL_OES_EGL"));
  EXPECT_EQ(context->egl().contextExtensions, extensions);
  EXPECT_TRUE(context->requestExtension("GL_EXT_color_buffer_float"));
  EXPECT_EQ(context->gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The context's own glGetString and glRequestExtensionANGLE stand in for a driver that lets two
// extensions be requested, of which it grants GL_OES_fake_granted only.
struct Requests {
  // Answers the names that requestableGetString doesn't handle itself.
  PFNGLGETSTRINGPROC realGetString = nullptr;
  // Names in the order asked, repeats included, so a second request for the same one would show.
  std::vector<std::string> asked;
  std::string extensions;
};
// A global, because the GL table holds plain function pointers, which can't carry state.
Requests requests;

const GLubyte* requestableGetString(GLenum name) {
  if (name == 0x93A8) return reinterpret_cast<const GLubyte*>("GL_OES_fake_granted GL_OES_fake_refused");
  // The pointer holds only until extensions next changes, so the text has to be read before
  // another grant.
  if (name == GL_EXTENSIONS) return reinterpret_cast<const GLubyte*>(requests.extensions.c_str());
  return requests.realGetString(name);
}
// Grants a name by adding it to the text that requestableGetString returns for GL_EXTENSIONS. A
// refused name is only recorded: the call returns nothing, so the caller has to read the list
// again to learn the outcome.
void recordRequest(const GLchar* name) {
  requests.asked.emplace_back(name);
  if (requests.asked.back() == "GL_OES_fake_granted") requests.extensions += " GL_OES_fake_granted";
}

TEST(GlContext, ARequestableExtensionIsRequestedOnceAndCountsOnlyWhenGranted) {
  auto context = makeTestContext();
  ASSERT_TRUE(context);
  auto& functions = const_cast<GlFunctions&>(context->gl());
  const GlFunctions real = functions;
  // Starts from the real list, so the names the context already had stay in it.
  requests = {real.glGetString, {}, context->egl().contextExtensions};
  functions.glGetString = requestableGetString;
  functions.glRequestExtensionANGLE = recordRequest;
  // The name is passed on as its own NUL-terminated text, not the rest of a longer one.
  const std::string_view longer = "GL_OES_fake_granted GL_OES_fake_refused";
  // 19 is the length of GL_OES_fake_granted, which leaves the view followed by a space and not by
  // a NUL.
  EXPECT_TRUE(context->requestExtension(longer.substr(0, 19)));
  EXPECT_TRUE(context->hasExtension("GL_OES_fake_granted"));
  EXPECT_TRUE(context->egl().contextExtensions.ends_with(" GL_OES_fake_granted"));
  EXPECT_TRUE(context->requestExtension("GL_OES_fake_granted"));
  EXPECT_FALSE(context->requestExtension("GL_OES_fake_refused"));
  EXPECT_FALSE(context->hasExtension("GL_OES_fake_refused"));
  // Three calls make two requests: the second for GL_OES_fake_granted finds it already there.
  EXPECT_EQ(requests.asked, (std::vector<std::string>{"GL_OES_fake_granted", "GL_OES_fake_refused"}));
  // A failed EXPECT doesn't return, so this is reached after a failed check too, and the context
  // is destroyed with its real table.
  functions = real;
}

TEST(GlContext, EglErrorTextsCarryTheCodeInFourHexDigits) {
  auto context = makeTestContext();
  ASSERT_TRUE(context);
  // No EGL call has failed at this point, so the code is that of EGL_SUCCESS, 0x3000.
  EXPECT_EQ(context->eglErrorText("eglChooseConfig"), "eglChooseConfig failed (EGL error 0x3000)");
}

TEST(GlContext, AFileThatIsNoLibraryFailsWithCantLoadAndItsPath) {
  TempFolder folder;
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before create() opens it.
  std::ofstream(folder.path() / "libGLESv2.so.2") << "not a library";
  std::string error;
  EXPECT_FALSE(GlContext::create({.libraryDirectory = folder.path()}, error));
  const std::string start = "can't load " + (folder.path() / "libGLESv2.so.2").string() + " (";
  EXPECT_EQ(error.rfind(start, 0), 0u) << error;
  EXPECT_TRUE(error.ends_with(")")) << error;
}

// A folder holding the system's libGLESv2 and a stand-in libEGL.
void prepareBrokenEgl(const fs::path& folder, const char* fakeEgl) {
  fs::create_symlink(testing::systemLibrary("libGLESv2.so.2"), folder / "libGLESv2.so.2");
  fs::copy_file(fakeEgl, folder / "libEGL.so.1");
}

TEST(GlContext, AMissingEglEntryPointIsNamedFirstInResolutionOrder) {
  struct Case {
    const char* library;
    const char* error;
  };
  // The second library lacks both eglGetPlatformDisplayEXT and eglReleaseThread; the error must
  // name the one that is looked up first.
  const Case cases[] = {
      {"libvideo_gl_fake_egl_no_release_thread.so", "libEGL has no eglReleaseThread"},
      {"libvideo_gl_fake_egl_no_display_no_release_thread.so", "libEGL has no eglGetPlatformDisplayEXT"},
  };
  for (const Case& test : cases) {
    TempFolder folder;
    prepareBrokenEgl(folder.path(), (test_folders::tests() / test.library).c_str());
    std::string error;
    EXPECT_FALSE(GlContext::create({.libraryDirectory = folder.path()}, error));
    EXPECT_EQ(error, test.error);
  }
}

TEST(GlContext, AGlEntryPointFoundInNeitherLibraryIsNamed) {
  TempFolder folder;
  // This library passes the EGL calls on, so creation gets as far as filling the GL table and
  // fails there on the one name it hides.
  prepareBrokenEgl(folder.path(), (test_folders::tests() / "libvideo_gl_forwarding_egl.so").c_str());
  std::string error;
  EXPECT_FALSE(GlContext::create({.libraryDirectory = folder.path()}, error));
  EXPECT_EQ(error, "libGLESv2 has no glRequestExtensionANGLE");
  // The system's libraries still make a whole context.
  EXPECT_TRUE(makeTestContext());
}

TEST(GlContext, DrawsIntoAFramebufferWithTheTable) {
  auto context = makeTestContext();
  ASSERT_TRUE(context);
  const GlFunctions& gl = context->gl();
  Framebuffer target(&gl, 4, 4);
  target.bind();
  gl.glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  // 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153, whole numbers that need no allowance for
  // rounding.
  EXPECT_EQ(readPixel(gl, 3, 3), (std::array<int, 4>{51, 102, 153, 255}));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
