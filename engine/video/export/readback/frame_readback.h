#pragma once
// Takes each composited frame of an export from the GPU into memory and hands it, with the export's
// audio, to the frame sink in the order both were given. A frame is copied into a pixel-pack buffer
// and fenced; a few frames later the buffer is mapped and the mapped memory itself goes to the sink,
// and it stays mapped until the sink has taken the frame. The sink runs on the readback's encoder
// thread "tso.video.enc", so encoding overlaps drawing; without that thread, on the caller's.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/video/export/readback/nv12_pass.h"
#include "engine/video/export/sinks/frame_sink.h"
#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/context/gl_functions.h"
#include "engine/video/model/planned_frame.h"

namespace tessaro::audio_engine::video {

class FrameReadback {
 public:
  // No buffers and no NV12 pass: for subclasses that hand frames on otherwise.
  FrameReadback(const GlFunctions* gl, std::int32_t width, std::int32_t height, bool startEncoderThread);
  // max(4, depth) pixel-pack buffers; with nv12 the frames are converted on the GPU when the pass
  // builds (otherwise they go as RGBA, and the reason is logged). Throws std::system_error when the
  // encoder thread cannot start. Runs on the thread that has the context current.
  FrameReadback(const GlFunctions* gl, std::int32_t width, std::int32_t height, int depth, bool startEncoderThread,
                bool nv12);
  FrameReadback(const FrameReadback&) = delete;
  FrameReadback& operator=(const FrameReadback&) = delete;
  // On the GL thread: stops the encoder, then frees the buffers and the pass.
  virtual ~FrameReadback();

  // Copies the frame on the GPU; frames reach the sink up to two frames later.
  virtual bool readFrame(const Framebuffer& source, const PlannedFrame& stamp, FrameSink& sink, std::string& error);
  // Hands every outstanding frame on, waits until the sink has taken everything, unmaps every buffer.
  virtual bool flush(FrameSink& sink, std::string& error);
  // Hands every frame copied so far on without waiting for the sink: for when no frame follows
  // yet, since whoever feeds the export may wait for these frames before giving it more.
  bool handOnCopied(std::string& error);
  // Queues a copy of the block behind everything queued before.
  bool writeAudio(const float* samples, std::size_t frames, FrameSink& sink, std::string& error);

  // Ends the encoder thread, dropping what is queued; later waits fail with "the export stopped".
  void stopEncoder();
  // A GPU wait or a mapping failed before any frame was handed on.
  bool failedBeforeFirstFrame() const noexcept { return failedBeforeFirstFrame_; }
  bool convertsToNv12() const noexcept { return nv12_ != nullptr; }
  // How long a wait for the GPU, the encoder or a texture's release lasts before it fails: 30 s
  // unless set otherwise (before the first frame).
  static constexpr int kWaitTimeoutMs = 30000;
  void setWaitTimeoutMs(int milliseconds) noexcept { waitTimeoutMs_ = milliseconds; }
  std::size_t slotCount() const noexcept { return slots_.size(); }

 protected:
  struct EncoderJob {
    FrameSink* sink = nullptr;
    bool isVideo = false;
    VideoFrameView view;
    std::vector<float> samples;  // interleaved stereo
    std::uint64_t seq = 0;
  };

  bool enqueue(EncoderJob job, std::string& error);
  // Until the sink has finished job seq, a failure is stored, or the encoder stops.
  bool waitEncoder(std::uint64_t seq, std::string& error);
  std::uint64_t issuedSeq();
  // The stored failure (empty while none) and whether the encoder is stopping, read under the lock.
  std::string storedFailure();
  bool stopping();
  int waitTimeoutMs() const noexcept { return waitTimeoutMs_; }

  const GlFunctions* gl_;
  std::int32_t width_;
  std::int32_t height_;

 private:
  struct ReadbackSlot {
    GLuint buffer = 0;
    GLsync fence = nullptr;
    PlannedFrame stamp;
    FrameSink* sink = nullptr;  // the sink the frame was read for
    bool mapped = false;
    std::uint64_t seq = 0;
  };

  bool collect(std::size_t index, std::string& error);
  bool release(std::size_t index, std::string& error);
  bool collectOldest(std::string& error);
  std::size_t slotBytes() const;
  static bool callSink(EncoderJob& job, std::string& error);
  void encoderThread();

  std::unique_ptr<Nv12Pass> nv12_;
  std::vector<ReadbackSlot> slots_;
  std::size_t nextSlot_ = 0;
  std::deque<std::size_t> pending_;
  int waitTimeoutMs_ = kWaitTimeoutMs;
  std::int64_t framesCollected_ = 0;
  bool failedBeforeFirstFrame_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<EncoderJob> jobs_;
  std::uint64_t issuedSeq_ = 0;
  std::uint64_t doneSeq_ = 0;
  std::string error_;
  bool stopping_ = false;
  std::thread encoder_;
};

}  // namespace tessaro::audio_engine::video
