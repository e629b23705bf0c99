/*
 * Hands each composited frame to the sink's encoder as an NV12 texture drawn on the GPU, going
 * round a ring of such textures. The GL thread waits until the next texture is free, draws both
 * planes into it, marks it in use and queues a job; the release function given to the sink clears
 * the mark and wakes the waiting thread. That in-use record, guarded by its own mutex, is what the
 * two sides share. Before the first frame, the factory chooses between this path and the ordinary
 * readback from the environment settings, the device and the sink's answer.
 */
#include "engine/video/export/readback/d3d11_handover.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/core/system/log.h"

namespace tessaro::audio_engine::video {
namespace {

// NV12 takes 1.5 bytes a pixel: 1920x1080 gives 3110400. The factors are widened first, so the
// product is not computed in 32 bits.
std::size_t frameBytes(std::int32_t width, std::int32_t height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

void logInfo(const std::string& line) { core::log(core::LogLevel::info, line); }

}  // namespace

// atoi gives 0 for text that is no number, so such text turns the texture path off just as 0 does.
int handoverTextures(const char* value) { return value != nullptr && *value != '\0' ? std::atoi(value) : -1; }

// Numbers out of range are pulled in rather than refused: 0 gives 1 and 5 gives 2. Text without a
// number reads as 0 and so gives 1.
int handoverSessions(const char* value) {
  if (value == nullptr || *value == '\0') return 2;
  return std::clamp(std::atoi(value), 1, 2);
}

// Any negative setting counts as unset. With at least 2, one texture can be drawn into while the
// sink still holds another.
int handoverRingSize(int textures) {
  if (textures < 0) return 3;
  return textures >= 2 ? textures : 2;
}

// 1920x1080 would fit 134 times and is held to 32; 7680x4320 takes 49766400 bytes and gives 8. The
// least of 3 holds even where three frames exceed the budget, and the lower bound of one byte
// keeps an empty size from dividing by zero.
int grownRingSize(std::int32_t width, std::int32_t height) {
  const std::size_t bytes = std::max<std::size_t>(frameBytes(width, height), 1);
  return static_cast<int>(std::clamp<std::size_t>(419430400 / bytes, 3, 32));
}

// The base constructor may start the encoder thread before the members here exist; that thread
// touches only base state and the jobs queued later.
D3d11Handover::D3d11Handover(const GlFunctions* gl, std::shared_ptr<TextureDevice> device, TextureImport import,
                             std::int32_t width, std::int32_t height, bool startEncoderThread)
    : FrameReadback(gl, width, height, startEncoderThread),
      device_(std::move(device)),
      import_(std::move(import)),
      releases_(std::make_shared<Releases>()) {}

std::unique_ptr<D3d11Handover> D3d11Handover::create(const GlFunctions* gl, std::shared_ptr<TextureDevice> device,
                                                     TextureImport import, std::int32_t width, std::int32_t height,
                                                     int ringSize, bool startEncoderThread, std::string& error) {
  // Checked before the constructor runs, so a missing device starts no thread and makes no GL
  // object.
  if (device == nullptr || import.device == nullptr) {
    error = "ANGLE gives no D3D11 device";
    return nullptr;
  }
  std::unique_ptr<D3d11Handover> handover(
      new D3d11Handover(gl, std::move(device), std::move(import), width, height, startEncoderThread));
  const std::string unprotected = handover->import_.protectMultithreaded();
  if (!unprotected.empty()) {
    error = unprotected;
    return nullptr;
  }
  handover->planes_ = Nv12Pass::planes(gl, width, height, error);
  if (!handover->planes_) return nullptr;

  // makeSlot leaves its own framebuffer bound, so the caller's binding is kept here and put back
  // even when a slot fails.
  GLint framebuffer = 0;
  gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  bool made = true;
  // ringSize must be at least 1: readFrame indexes the ring and takes a remainder by its size.
  while (made && static_cast<int>(handover->ring_.size()) < ringSize) {
    // The slot joins the ring before it is filled, so the destructor also frees a half-made one
    // when create returns null.
    handover->ring_.emplace_back();
    made = handover->makeSlot(handover->ring_.back(), error);
  }
  gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
  if (!made) return nullptr;
  return handover;
}

// On failure the slot keeps whatever was made so far; the caller has to pass it to destroySlot or
// leave it in the ring for the destructor.
bool D3d11Handover::makeSlot(TextureSlot& slot, std::string& error) {
  slot.texture = device_->createNv12Texture(width_, height_, error);
  if (slot.texture == nullptr) return false;
  gl_->glGenTextures(2, slot.planeTextures);
  gl_->glGenFramebuffers(2, slot.framebuffers);
  for (int plane = 0; plane < 2; ++plane) {
    slot.images[plane] = import_.importPlane(slot.planeTextures[plane], slot.texture, plane, error);
    if (slot.images[plane] == nullptr) return false;
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, slot.framebuffers[plane]);
    gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, slot.planeTextures[plane], 0);
    const GLenum status = gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      error = "an NV12 texture's plane is no complete framebuffer (status " + std::to_string(status) + ")";
      return false;
    }
  }
  return true;
}

// Works on a half-made slot too: GL ignores the name 0, and null images and textures are skipped.
// What refers to the texture goes before the texture itself.
void D3d11Handover::destroySlot(TextureSlot& slot) {
  gl_->glDeleteFramebuffers(2, slot.framebuffers);
  gl_->glDeleteTextures(2, slot.planeTextures);
  for (void*& image : slot.images) {
    if (image != nullptr) import_.destroyImage(image);
    image = nullptr;
  }
  if (slot.texture != nullptr) device_->destroyTexture(slot.texture);
  slot = TextureSlot{};
}

D3d11Handover::~D3d11Handover() {
  // The encoder thread must be joined first, since a sink call under way may still be using one of
  // the ring's textures.
  stopEncoder();
  for (TextureSlot& slot : ring_) destroySlot(slot);
  // Drops only this object's share: a release function still held elsewhere keeps the record alive
  // and can be called later.
  releases_.reset();
  planes_.reset();
}

// Adding a slot can move the others in memory, so no TextureSlot reference may be held across this
// call.
void D3d11Handover::growRing(int count) {
  GLint framebuffer = 0;
  gl_->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  while (static_cast<int>(ring_.size()) < count) {
    ring_.emplace_back();
    std::string failure;
    if (!makeSlot(ring_.back(), failure)) {
      destroySlot(ring_.back());
      ring_.pop_back();
      logInfo("video export: the textures' ring stays at " + std::to_string(ring_.size()) + " (" + failure + ")");
      break;
    }
  }
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
}

// The function holds the shared record and not the handover, and may run on any thread. The notice
// count changes under the mutex together with the mark, so a waiter cannot miss it.
std::function<void(TextureDevice::Texture)> D3d11Handover::releaseNotice() const {
  return [releases = releases_](void* texture) {
    {
      std::lock_guard lock(releases->mutex);
      releases->inUse[texture] = false;
      ++releases->notices;
    }
    releases->changed.notify_all();
  };
}

// Calls the condition with the releases mutex held, so it must not lock that mutex itself. An
// encoder failure or a stop does not signal this condition variable, which is why the wait goes in
// short steps and asks for both after each one.
bool D3d11Handover::waitUntil(const std::function<bool()>& free, std::string& error) {
  const auto start = releaseClock_();
  std::unique_lock lock(releases_->mutex);
  if (free()) return true;
  while (true) {
    // Until a notice comes or the step is over; a notice that frees nothing still ends the step.
    const std::uint64_t notices = releases_->notices;
    releases_->changed.wait_for(lock, std::chrono::milliseconds(releaseStepMs_),
                                [&] { return releases_->notices != notices; });
    if (free()) return true;
    // A failure or a stop ends the wait, and so does the time-out.
    if (std::string failure = storedFailure(); !failure.empty()) {
      error = failure;
      return false;
    }
    if (stopping()) {
      error = "the export stopped";
      return false;
    }
    // Measured from the start of the whole wait: notices for other textures do not extend it. The
    // condition is tested earlier in the round, so a texture freed at the last moment still
    // counts.
    if (releaseClock_() - start >= std::chrono::milliseconds(waitTimeoutMs())) {
      char text[64];
      std::snprintf(text, sizeof text, "the encoder released no frame for %g s", waitTimeoutMs() / 1000.0);
      error = text;
      return false;
    }
  }
}

bool D3d11Handover::waitFree(TextureDevice::Texture texture, std::string& error) {
  return waitUntil(
      [&] {
        // A texture that was never handed out has no entry and counts as free.
        const auto found = releases_->inUse.find(texture);
        return found == releases_->inUse.end() || !found->second;
      },
      error);
}

bool D3d11Handover::waitAllFree(std::string& error) {
  return waitUntil(
      [&] {
        return std::none_of(releases_->inUse.begin(), releases_->inUse.end(),
                            [](const auto& entry) { return entry.second; });
      },
      error);
}

bool D3d11Handover::readFrame(const Framebuffer& source, const PlannedFrame& stamp, FrameSink& sink,
                              std::string& error) {
  TextureSlot& slot = ring_[next_];
  if (!waitFree(slot.texture, error)) return false;
  planes_->runPlanes(source, slot.framebuffers[0], slot.framebuffers[1]);
  // Sends the drawing commands off before the encoder gets the texture; it does not wait for the
  // GPU to finish them.
  gl_->glFlush();

  EncoderJob job;
  job.sink = &sink;
  job.isVideo = true;
  job.view.index = stamp.index;
  job.view.timestampUs = stamp.timestampUs;
  job.view.durationUs = stamp.durationUs;
  job.view.seconds = stamp.seconds;
  job.view.beat = stamp.beat;
  job.view.width = width_;
  job.view.height = height_;
  job.view.texture = slot.texture;
  {
    // Marked before the job is queued, because the sink may release the texture before enqueue
    // returns. Marking afterwards would overwrite that notice, and the next wait for this texture
    // would run into the time-out.
    std::lock_guard lock(releases_->mutex);
    releases_->inUse[slot.texture] = true;
  }
  if (!enqueue(std::move(job), error)) return false;
  next_ = (next_ + 1) % ring_.size();
  return true;
}

// Two waits are needed: the sink's call for the last frame can return while the encoder still
// holds textures of earlier ones.
bool D3d11Handover::flush(FrameSink&, std::string& error) {
  if (!waitEncoder(issuedSeq(), error)) return false;
  return waitAllFree(error);
}

std::unique_ptr<FrameReadback> makeD3d11Handover(const GlFunctions* gl, std::shared_ptr<TextureDevice> textureDevice,
                                                 TextureImport import, std::int32_t width, std::int32_t height,
                                                 bool startEncoderThread, FrameSink& sink) {
  const int textures = handoverTextures(std::getenv("TSO_AE_VIDEO_TEXTURES"));
  const int sessions = handoverSessions(std::getenv("TSO_AE_VIDEO_SESSIONS"));
  std::string reason;
  if (textures == 0) {
    reason = "TSO_AE_VIDEO_TEXTURES=0";
  } else {
    std::unique_ptr<D3d11Handover> handover = D3d11Handover::create(
        gl, std::move(textureDevice), std::move(import), width, height, handoverRingSize(textures),
        startEncoderThread, reason);
    if (handover) {
      D3d11Attachment attachment;
      attachment.device = handover->device();
      attachment.release = handover->releaseNotice();
      attachment.sessions = sessions;
      // When the sink refuses, the handover is destroyed at the end of this block, with its thread
      // and textures, before the ordinary readback is built.
      if (sink.attachD3d11Device(attachment, reason)) {
        // Only an unset texture count lets the ring grow; a number given in the environment stays
        // as handoverRingSize made it.
        if (textures < 0 && attachment.sessions > 1) handover->growRing(grownRingSize(width, height));
        const std::size_t ring = handover->ringSize();
        // Adding half a MiB rounds to the nearest: 32 textures of 1920x1080 are 99532800 bytes,
        // logged as 95 MB.
        const std::size_t megabytes = (frameBytes(width, height) * ring + 524288) / 1048576;
        logInfo("video export: frames to the encoder as D3D11 NV12 textures on ANGLE's device, " +
                std::to_string(ring) + " in a ring (" + std::to_string(megabytes) + " MB), " +
                (attachment.sessions > 1 ? std::to_string(attachment.sessions) + " encoder sessions on alternate GOPs"
                                         : std::string("one encoder session")) +
                ", no readback");
        return handover;
      }
    }
  }
  logInfo("video export: frames to the encoder by readback, not as D3D11 textures (" + reason + ")");
  const bool nv12 = sink.takesNv12();
  // The constructor raises this depth of 3 to its own least of 4 buffers.
  return std::make_unique<FrameReadback>(gl, width, height, 3, startEncoderThread, nv12);
}

std::unique_ptr<FrameReadback> makeD3d11Handover(GlContext& context, std::int32_t width, std::int32_t height,
                                                 bool startEncoderThread, FrameSink& sink) {
  // No platform texture device exists here: the handover falls back with the device's text.
  return makeD3d11Handover(&context.gl(), nullptr, contextTextureImport(context), width, height, startEncoderThread,
                           sink);
}

}  // namespace tessaro::audio_engine::video
