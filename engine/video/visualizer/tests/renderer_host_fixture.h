#pragma once
// A headless GL context and a renderer host drawing a square picture into the default framebuffer, its
// random state seeded per test program so each program's draws stay reproducible.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/video/gl/context/gl_context.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"

namespace tessaro::audio_engine::video::bc::testing {

class RendererHostFixture : public ::testing::Test {
 protected:
  explicit RendererHostFixture(std::uint32_t seed, int size = 32) : state(seed), size_(size) {}

  // A fixture that adds steps calls this first and stops on HasFatalFailure().
  void SetUp() override {
    std::string error;
    context = GlContext::create({}, error);
    ASSERT_TRUE(context) << error;
    host = std::make_unique<RendererHost>(*context, 0, size_, size_, &state, 1);
  }
  Renderer& renderer() { return host->renderer(); }

  std::unique_ptr<GlContext> context;
  std::uint32_t state;
  std::unique_ptr<RendererHost> host;

 private:
  int size_;
};

}  // namespace tessaro::audio_engine::video::bc::testing
