#pragma once
// The readback for sinks that take NV12 textures: each composited frame is converted on the GPU
// straight into a texture of a ring on the textures' device and handed to the sink's encoder, with
// no copy through memory. A texture is drawn into again only once the sink has released it.
// makeD3d11Handover decides once per export whether this path is used, and otherwise falls back to
// the ordinary readback, logging which path was taken and why.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/video/export/readback/frame_readback.h"
#include "engine/video/export/readback/nv12_pass.h"
#include "engine/video/export/readback/texture_import.h"
#include "engine/video/gl/context/gl_context.h"

namespace tessaro::audio_engine::video {

class D3d11Handover : public FrameReadback {
 public:
  // Which textures are with the sink; shared with the release function, which may outlive the
  // handover.
  struct Releases {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<TextureDevice::Texture, bool> inUse;
    // Counts the release notices, so that a wait tells a notice from a spurious wake-up.
    std::uint64_t notices = 0;
  };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // On the GL thread: the handover with a ring of ringSize textures, or null with error set.
  static std::unique_ptr<D3d11Handover> create(const GlFunctions* gl, std::shared_ptr<TextureDevice> device,
                                               TextureImport import, std::int32_t width, std::int32_t height,
                                               int ringSize, bool startEncoderThread, std::string& error);
  ~D3d11Handover() override;

  bool readFrame(const Framebuffer& source, const PlannedFrame& stamp, FrameSink& sink, std::string& error) override;
  bool flush(FrameSink& sink, std::string& error) override;

  // For the sink's attachment: marks a texture free again and wakes the GL thread.
  std::function<void(TextureDevice::Texture)> releaseNotice() const;
  void* device() const { return import_.device; }
  std::size_t ringSize() const noexcept { return ring_.size(); }
  // Adds slots up to count; a slot that cannot be made ends the growth, which is only logged.
  void growRing(int count);
  // The waits for released textures look at the export's state every stepMs (100 unless set
  // otherwise) and measure the time-out with clock (the steady clock unless set otherwise).
  void setReleaseStepMs(int stepMs) noexcept { releaseStepMs_ = stepMs; }
  void setReleaseClock(Clock clock) { releaseClock_ = std::move(clock); }

 private:
  struct TextureSlot {
    TextureDevice::Texture texture = nullptr;
    GLuint planeTextures[2] = {0, 0};
    GLuint framebuffers[2] = {0, 0};
    void* images[2] = {nullptr, nullptr};
  };

  D3d11Handover(const GlFunctions* gl, std::shared_ptr<TextureDevice> device, TextureImport import, std::int32_t width,
                std::int32_t height, bool startEncoderThread);
  bool makeSlot(TextureSlot& slot, std::string& error);
  void destroySlot(TextureSlot& slot);
  bool waitFree(TextureDevice::Texture texture, std::string& error);
  bool waitAllFree(std::string& error);
  bool waitUntil(const std::function<bool()>& free, std::string& error);

  std::shared_ptr<TextureDevice> device_;
  TextureImport import_;
  std::unique_ptr<Nv12Pass> planes_;
  std::vector<TextureSlot> ring_;
  std::size_t next_ = 0;
  std::shared_ptr<Releases> releases_;
  int releaseStepMs_ = 100;
  Clock releaseClock_ = [] { return std::chrono::steady_clock::now(); };
};

// The readback for an export: the texture handover when textureDevice and the import's device are
// given, the sink takes its textures and TSO_AE_VIDEO_TEXTURES does not turn it off; otherwise the
// ordinary readback (NV12 when the sink takes it). TSO_AE_VIDEO_SESSIONS asks for one or two
// encoder sessions.
std::unique_ptr<FrameReadback> makeD3d11Handover(const GlFunctions* gl, std::shared_ptr<TextureDevice> textureDevice,
                                                 TextureImport import, std::int32_t width, std::int32_t height,
                                                 bool startEncoderThread, FrameSink& sink);
// The same for the export's context: this platform's GL gives no Direct3D 11 device.
std::unique_ptr<FrameReadback> makeD3d11Handover(GlContext& context, std::int32_t width, std::int32_t height,
                                                 bool startEncoderThread, FrameSink& sink);

// The settings behind the choice. textures: TSO_AE_VIDEO_TEXTURES as atoi reads it, -1 when unset or
// empty; sessions: TSO_AE_VIDEO_SESSIONS limited to 1 or 2, 2 when unset or empty.
int handoverTextures(const char* value);
int handoverSessions(const char* value);
// The ring for a textures setting other than 0: 3 when unset, 2 for 1, else the setting.
int handoverRingSize(int textures);
// The ring for two sessions: as many NV12 frames as fit in 400 MiB, from 3 to 32.
int grownRingSize(std::int32_t width, std::int32_t height);

}  // namespace tessaro::audio_engine::video
