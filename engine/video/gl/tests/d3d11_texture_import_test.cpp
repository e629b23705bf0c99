#include "engine/video/gl/context/d3d11_texture_import.h"

#include <gtest/gtest.h>

#include "engine/video/gl/context/egl_state.h"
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
  EXPECT_EQ(context->egl().eglCreateImageKHR, nullptr);
  context->destroyImage(nullptr);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
