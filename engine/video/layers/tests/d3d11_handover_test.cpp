/*
 * Checks how the handover waits for textures that the encoder still holds. The tests mark a
 * texture as held by setting its count in the shared inUse map, and a second thread plays the
 * encoder by zeroing the count under the mutex and notifying. The waits must end on release, on
 * timeout, on a stop request or on a recorded failure, the last three with an error text.
 */
#include "engine/video/layers/d3d11_handover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessaro::audio_engine::video {
namespace {

using Clock = std::chrono::steady_clock;

// A device whose textures are plain heap blocks, as an encoder ring would hold them.
class FakeTextureDevice : public TextureDevice {
 public:
  Texture createNv12Texture(int width, int height, std::string& error) override {
    // NV12 stores its chroma at half the width and half the height, so both sizes must be even.
    if (width % 2 != 0 || height % 2 != 0) {
      error = "odd size";
      return nullptr;
    }
    // Each live texture gets an address of its own, which serves as its key in inUse.
    // destroyTexture deletes it as the same type.
    return new int(width * height);
  }
  void destroyTexture(Texture texture) override { delete static_cast<int*>(texture); }
};

// The encoder's side: releases a texture after a delay, as its release notice does.
std::thread releaseLater(D3d11Handover::Releases& releases, TextureDevice::Texture texture,
                         std::chrono::milliseconds delay) {
  // releases is captured by reference, so the thread must be joined before the handover that owns
  // it goes away.
  return std::thread([&releases, texture, delay] {
    std::this_thread::sleep_for(delay);
    {
      std::lock_guard lock(releases.mutex);
      releases.inUse[texture] = 0;
    }
    releases.released.notify_all();
  });
}

// A texture without an entry in inUse counts as released.
TEST(D3d11Handover, TexturesNeverHandedOverAreReleased) {
  D3d11Handover handover;
  int texture = 0;
  std::string error;
  EXPECT_TRUE(D3d11Handover::awaitReleased(handover, &texture, error));
  EXPECT_TRUE(D3d11Handover::awaitAllReleased(handover, error));
  EXPECT_TRUE(error.empty());
}

TEST(D3d11Handover, AReleaseDuringAStepEndsTheWaitAtOnce) {
  FakeTextureDevice device;
  D3d11Handover handover;
  handover.device = &device;
  std::string error;
  TextureDevice::Texture first = device.createNv12Texture(64, 36, error);
  TextureDevice::Texture second = device.createNv12Texture(64, 36, error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(device.createNv12Texture(63, 36, error), nullptr);
  handover.releases->inUse[first] = 1;
  handover.releases->inUse[second] = 1;
  std::thread encoder = releaseLater(*handover.releases, first, std::chrono::milliseconds(30));
  const auto start = Clock::now();
  EXPECT_TRUE(D3d11Handover::awaitReleased(handover, first, error)) << error;
  // The release comes after about 30 ms, which leaves some 60 ms for thread scheduling before the
  // bound.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(90));
  // The join must come before the next assignment, because assigning to a std::thread that is
  // still joinable ends the process.
  encoder.join();
  encoder = releaseLater(*handover.releases, second, std::chrono::milliseconds(150));
  EXPECT_TRUE(D3d11Handover::awaitAllReleased(handover, error)) << error;
  encoder.join();
  device.destroyTexture(first);
  device.destroyTexture(second);
}

TEST(D3d11Handover, AnEncoderThatKeepsItsTextureTimesOut) {
  D3d11Handover handover;
  handover.releaseTimeoutMs = 250;
  int texture = 0;
  handover.releases->inUse[&texture] = 1;
  std::string error;
  const auto start = Clock::now();
  EXPECT_FALSE(D3d11Handover::awaitReleased(handover, &texture, error));
  EXPECT_EQ(error, "the encoder released no frame for 0.25 s");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  // The texture stays held from here on. With the timeout raised to 5 s, the closing bound of 2 s
  // shows that the stop flag and the failure text end the waits, not the timeout.
  handover.releaseTimeoutMs = 5000;
  handover.stopRequested = true;
  EXPECT_FALSE(D3d11Handover::awaitAllReleased(handover, error));
  EXPECT_EQ(error, "the export stopped");
  handover.failure = "the MP4 writer failed";
  EXPECT_FALSE(D3d11Handover::awaitReleased(handover, &texture, error));
  EXPECT_EQ(error, "the MP4 writer failed") << "the failure text wins over the stop flag";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
