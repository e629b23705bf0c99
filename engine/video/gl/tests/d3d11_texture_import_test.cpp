/*
 * Drives importD3d11Texture down its failure and success paths without a real Direct3D texture.
 * The tests edit the context's EglState before the import, adding or removing extension words and
 * swapping entry points for local functions. Those are plain functions that can't carry state, so
 * they record into the shared seen and reach GL through currentGl; both must be set afresh before
 * a case that uses them.
 */
#include "engine/video/gl/context/d3d11_texture_import.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/video/gl/context/egl_state.h"
#include "engine/video/gl/context/extension_words.h"
#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

TEST(D3d11TextureImport, FailsBeforeAnyGlCallWithoutTheDisplaysExtension) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  int notATexture = 0;
  for (int plane : {0, 1}) {
    std::string error;
    EXPECT_EQ(importD3d11Texture(*context, 0, &notATexture, plane, error), nullptr);
    EXPECT_EQ(error, "ANGLE has no EGL_ANGLE_image_d3d11_texture");
  }
  // The entry point being still null shows that the import gave up before resolving it. Destroying
  // a null image must work in that state too.
  EXPECT_EQ(context->egl().eglCreateImageKHR, nullptr);
  context->destroyImage(nullptr);
}

// What the stand-in entry points saw.
struct Seen {
  EGLenum target = 0;
  EGLClientBuffer buffer = nullptr;
  std::vector<EGLint> attributes;
  std::vector<EGLImageKHR> destroyed;
};
Seen seen;
// Only its address matters: it serves as the image handle that the tests compare.
int anImage = 0;

// Copies the attributes up to EGL_NONE, which isn't kept, so the list must be non-null and end
// with it.
EGLImageKHR createImage(EGLDisplay, EGLContext, EGLenum target, EGLClientBuffer buffer, const EGLint* attributes) {
  seen.target = target;
  seen.buffer = buffer;
  for (; *attributes != EGL_NONE; ++attributes) seen.attributes.push_back(*attributes);
  return &anImage;
}
EGLBoolean destroyImage(EGLDisplay, EGLImageKHR image) {
  seen.destroyed.push_back(image);
  return EGL_TRUE;
}
void targetTextureAccepted(GLenum, GLeglImageOES) {}
// Leaves a GL error as a driver would that can't bind the image (the driver here can't be given a
// Direct3D 11 image at all).
const GlFunctions* currentGl = nullptr;
// 0xDEAD is no texture target, so the call raises GL_INVALID_ENUM, the 1280 in the expected text,
// and changes no binding.
void targetTextureRefused(GLenum, GLeglImageOES) { currentGl->glBindTexture(0xDEAD, 0); }
__eglMustCastToProperFunctionPointerType noProcAddress(const char*) { return nullptr; }

// Compares whole words, so removing GL_OES_EGL_image leaves longer names that begin with it. Runs
// of spaces shrink to one: "a  b c" without "b" gives "a c".
std::string withoutWord(const std::string& words, const std::string& word) {
  std::string kept;
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string piece = words.substr(start, end - start);
    if (!piece.empty() && piece != word) kept += (kept.empty() ? "" : " ") + piece;
    start = end + 1;
  }
  return kept;
}

// The display here offers no Direct3D 11 images; each case claims it does and then takes away or
// stands in for one later thing the import needs.
TEST(D3d11TextureImport, EachLaterFailureHasItsOwnTextAndLeavesNoImage) {
  struct Case {
    const char* name;
    std::function<void(EglState&)> prepare;
    // Only the start is compared, because the EGL error code that ends one of the texts isn't
    // fixed here.
    std::string errorStart;
    bool destroysTheImage;
  };
  const Case cases[] = {
      {"the context lacks GL_OES_EGL_image and can't request it",
       [](EglState& egl) { egl.contextExtensions = withoutWord(egl.contextExtensions, "GL_OES_EGL_image"); },
       "ANGLE offers no GL_OES_EGL_image", false},
      {"the image entry points can't be resolved", [](EglState& egl) { egl.eglGetProcAddress = noProcAddress; },
       "ANGLE has no eglCreateImageKHR or glEGLImageTargetTexture2DOES", false},
      {"the driver refuses a Direct3D 11 texture as an image source", [](EglState&) {},
       "eglCreateImageKHR (a D3D11 texture's plane) failed (EGL error 0x", false},
      {"the image can't be bound to the texture",
       [](EglState& egl) {
         egl.glEGLImageTargetTexture2DOES = targetTextureRefused;
         egl.eglCreateImageKHR = createImage;
         egl.eglDestroyImageKHR = destroyImage;
       },
       "glEGLImageTargetTexture2DOES failed (GL error 1280)", true},
  };
  int d3d11Texture = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto context = testing::makeTestContext();
    ASSERT_TRUE(context);
    // If the word were missing from the start, the first case would take nothing away and the
    // later ones couldn't get past its error.
    ASSERT_TRUE(hasExtensionWord(context->egl().contextExtensions, "GL_OES_EGL_image"));
    // The leading space keeps the new word apart from the last one in the list.
    context->egl().displayExtensions += " EGL_ANGLE_image_d3d11_texture";
    test.prepare(context->egl());
    seen = {};
    const GlFunctions& gl = context->gl();
    currentGl = &gl;
    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    std::string error;
    EXPECT_EQ(importD3d11Texture(*context, texture, &d3d11Texture, 1, error), nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind(test.errorStart, 0), 0u) << error;
    EXPECT_EQ(seen.destroyed, test.destroysTheImage ? std::vector<EGLImageKHR>{&anImage} : std::vector<EGLImageKHR>{});
    GLint bound = -1;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // The texture was never bound here, so the import must put the binding back to 0 even when it
    // fails.
    EXPECT_EQ(bound, 0);
    // The refused case raises a GL error on purpose; the import must have consumed it rather than
    // leave it to the caller.
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    gl.glDeleteTextures(1, &texture);
  }
}

TEST(D3d11TextureImport, AnAcceptedImageIsReturnedForThePlaneAsked) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  EglState& egl = context->egl();
  egl.displayExtensions += " EGL_ANGLE_image_d3d11_texture";
  egl.eglCreateImageKHR = createImage;
  egl.eglDestroyImageKHR = destroyImage;
  egl.glEGLImageTargetTexture2DOES = targetTextureAccepted;
  int d3d11Texture = 0;
  for (int plane : {0, 1}) {
    seen = {};
    std::string error;
    // Texture 0 will do, as the accepting function makes no GL call.
    EXPECT_EQ(importD3d11Texture(*context, 0, &d3d11Texture, plane, error), &anImage);
    EXPECT_EQ(error, "");
    EXPECT_EQ(seen.target, 0x3484u);
    EXPECT_EQ(seen.buffer, &d3d11Texture);
    // The plane must arrive as the value of the attribute pair, which is why both planes are
    // tried.
    EXPECT_EQ(seen.attributes, (std::vector<EGLint>{0x3492, plane}));
    // A successful import must hand over the image still alive.
    EXPECT_TRUE(seen.destroyed.empty());
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::video
