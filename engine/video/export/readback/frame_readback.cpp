/*
 * Copies rendered frames off the GPU without waiting for each one at once, and feeds them with the
 * audio to a sink, on an encoder thread or within the call. A frame is read into a pixel buffer
 * behind a fence, mapped once later frames are under way, queued as a job that points into the
 * mapped memory, and unmapped only when the encoder is done with it. Both threads share the job
 * queue, the job numbers, the error and the stop flag under one mutex. The last frames reach the
 * sink only through flush or handOnCopied, since the destructor drops them.
 */
#include "engine/video/export/readback/frame_readback.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "engine/core/system/log.h"
#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::video {
namespace {

// %g leaves out needless zeros: 30000 gives "30 s" and 1500 gives "1.5 s".
std::string seconds(int milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", milliseconds / 1000.0);
  return text;
}

}  // namespace

// For a derived class with its own way of handing frames on: it makes no pixel buffers, so slots_
// stays empty and only the job queue is used.
FrameReadback::FrameReadback(const GlFunctions* gl, std::int32_t width, std::int32_t height, bool startEncoderThread)
    : gl_(gl), width_(width), height_(height) {
  if (startEncoderThread) encoder_ = std::thread([this] { encoderThread(); });
}

FrameReadback::FrameReadback(const GlFunctions* gl, std::int32_t width, std::int32_t height, int depth,
                             bool startEncoderThread, bool nv12)
    : gl_(gl), width_(width), height_(height) {
  // readFrame leaves up to two copies pending; the further slots give the encoder time to read
  // mapped buffers before their turn comes again.
  slots_.resize(static_cast<std::size_t>(std::max(4, depth)));
  if (nv12) {
    std::string failure;
    nv12_ = Nv12Pass::packed(gl, width, height, failure);
    core::log(core::LogLevel::info, nv12_ ? "video export: frames to the encoder as NV12 from the GPU"
                                          : "video export: frames to the encoder as RGBA, converted by swscale (" +
                                                failure + ")");
  }
  // slotBytes depends on nv12_, so the pass has to be made, or have failed, before the buffers get
  // their size.
  const auto bytes = static_cast<GLsizeiptr>(slotBytes());
  for (ReadbackSlot& slot : slots_) {
    gl_->glGenBuffers(1, &slot.buffer);
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    gl_->glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
  }
  gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (startEncoderThread) encoder_ = std::thread([this] { encoderThread(); });
}

FrameReadback::~FrameReadback() {
  // Has to come before the unmapping: the encoder thread may be reading a mapped buffer until it
  // is joined.
  stopEncoder();
  for (ReadbackSlot& slot : slots_) {
    if (slot.fence != nullptr) gl_->glDeleteSync(slot.fence);
    if (slot.mapped) {
      gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
      gl_->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    gl_->glDeleteBuffers(1, &slot.buffer);
  }
  if (!slots_.empty()) gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

// 1920x1080 needs 3110400 bytes as NV12 and 8294400 as RGBA. Allocation and mapping both use this
// size.
std::size_t FrameReadback::slotBytes() const {
  const std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  return nv12_ ? pixels * 3 / 2 : pixels * 4;
}

// Starts the copy of this frame and hands on an older one. With four slots, the third call
// collects the first frame, and the fifth reuses slot 0 once the encoder has finished with it.
bool FrameReadback::readFrame(const Framebuffer& source, const PlannedFrame& stamp, FrameSink& sink,
                              std::string& error) {
  const std::size_t index = nextSlot_;
  // Slots are filled and collected in the same order, so collecting from the front reaches this
  // slot in the end.
  while (slots_[index].fence != nullptr) {
    if (!collectOldest(error)) return false;
  }
  if (!release(index, error)) return false;

  const Framebuffer* read = &source;
  if (nv12_) {
    nv12_->run(source);
    read = nv12_->target();
  }
  ReadbackSlot& slot = slots_[index];
  gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, read->framebuffer());
  gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
  gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // With a pack buffer bound, the null pointer is an offset of 0 into it, and the call need not
  // wait for the pixels.
  gl_->glReadPixels(0, 0, static_cast<GLsizei>(read->width()), static_cast<GLsizei>(read->height()), GL_RGBA,
                    GL_UNSIGNED_BYTE, nullptr);
  gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  slot.fence = gl_->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl_->glFlush();
  slot.stamp = stamp;
  // Only the address is kept, so the sink must live until this frame has been collected and
  // written.
  slot.sink = &sink;
  pending_.push_back(index);
  nextSlot_ = (index + 1) % slots_.size();

  while (pending_.size() > 2) {
    if (!collectOldest(error)) return false;
  }
  return true;
}

bool FrameReadback::collectOldest(std::string& error) {
  const std::size_t index = pending_.front();
  pending_.pop_front();
  return collect(index, error);
}

// Waits for the copy, maps it and queues it. The caller has already taken the index off pending_,
// so a frame that fails here is not tried again.
bool FrameReadback::collect(std::size_t index, std::string& error) {
  ReadbackSlot& slot = slots_[index];
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    // Waits in steps of 100 ms, given in nanoseconds, so that the longer time-out can be checked
    // in between.
    const GLenum waited = gl_->glClientWaitSync(slot.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 100000000);
    if (waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED) break;
    const bool timedOut = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(waitTimeoutMs_);
    if (waited == GL_TIMEOUT_EXPIRED && !timedOut) continue;
    gl_->glDeleteSync(slot.fence);
    slot.fence = nullptr;
    // Tells a readback that never delivered a frame from one that broke down later.
    failedBeforeFirstFrame_ = framesCollected_ == 0;
    error = waited == GL_TIMEOUT_EXPIRED ? "the GPU did not finish a frame in " + seconds(waitTimeoutMs_)
                                         : "the GPU did not finish a frame (glClientWaitSync failed)";
    return false;
  }
  gl_->glDeleteSync(slot.fence);
  slot.fence = nullptr;

  gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
  void* memory =
      gl_->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(slotBytes()), GL_MAP_READ_BIT);
  // Unbinding does not end the mapping; it keeps later pixel reads from landing in this buffer.
  gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (memory == nullptr) {
    failedBeforeFirstFrame_ = framesCollected_ == 0;
    error = "cannot map a frame's pixels (glMapBufferRange)";
    return false;
  }
  // Set before the job is queued, so the buffer still gets unmapped if enqueue fails.
  slot.mapped = true;

  EncoderJob job;
  job.sink = slot.sink;
  job.isVideo = true;
  VideoFrameView& view = job.view;
  view.index = slot.stamp.index;
  view.timestampUs = slot.stamp.timestampUs;
  view.durationUs = slot.stamp.durationUs;
  view.seconds = slot.stamp.seconds;
  view.beat = slot.stamp.beat;
  view.width = width_;
  view.height = height_;
  const auto* memoryStart = static_cast<const std::uint8_t*>(memory);
  const std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  if (nv12_) {
    view.nv12Y = memoryStart;
    view.nv12Uv = memoryStart + pixels;
    view.yStride = width_;
    // The chroma rows hold U and V interleaved at half the width each, which makes them as many
    // bytes long as the luma rows.
    view.uvStride = width_;
  } else {
    // The buffer holds the rows bottom first; the sink gets the top row first.
    view.rgba = memoryStart + 4 * static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_ - 1);
    // The negative stride steps back through memory: at a width of 1920 each following row starts
    // 7680 bytes earlier.
    view.rgbaStride = -4 * width_;
  }
  if (!enqueue(std::move(job), error)) return false;
  // The latest number is this job's own only while a single thread queues jobs, so frames and
  // audio must come from the same one.
  slot.seq = issuedSeq();
  ++framesCollected_;
  return true;
}

// Makes a slot's buffer usable for a new copy. The job reads straight from the mapping, so
// unmapping has to wait for that job's number.
bool FrameReadback::release(std::size_t index, std::string& error) {
  ReadbackSlot& slot = slots_[index];
  if (!slot.mapped) return true;
  // A failed wait leaves the buffer mapped: the encoder may still read it.
  if (!waitEncoder(slot.seq, error)) return false;
  gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
  gl_->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  slot.mapped = false;
  return true;
}

// Audio goes straight into the queue while pending frames are not in it yet; calling this first
// puts those frames ahead of it.
bool FrameReadback::handOnCopied(std::string& error) {
  while (!pending_.empty()) {
    if (!collectOldest(error)) return false;
  }
  return true;
}

bool FrameReadback::flush(FrameSink&, std::string& error) {
  if (!handOnCopied(error) || !waitEncoder(issuedSeq(), error)) return false;
  for (std::size_t index = 0; index < slots_.size(); ++index) {
    if (!release(index, error)) return false;
  }
  return true;
}

// The samples are copied, two for each frame, so the caller's buffer is free again on return.
bool FrameReadback::writeAudio(const float* samples, std::size_t frames, FrameSink& sink, std::string& error) {
  EncoderJob job;
  job.sink = &sink;
  job.samples.assign(samples, samples + 2 * frames);
  return enqueue(std::move(job), error);
}

bool FrameReadback::callSink(EncoderJob& job, std::string& error) {
  if (job.isVideo) return job.sink->writeVideo(job.view, error);
  return job.sink->writeAudio(job.samples.data(), job.samples.size() / 2, error);
}

// With an encoder thread, success means only that the job is queued; its failure shows up in a
// later call. Without one, the sink runs here and its result is returned directly.
bool FrameReadback::enqueue(EncoderJob job, std::string& error) {
  if (encoder_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      if (!error_.empty()) {
        error = error_;
        return false;
      }
      // Numbered and queued under one lock, so the queue's order is the number order that doneSeq_
      // relies on.
      job.seq = ++issuedSeq_;
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    job.seq = ++issuedSeq_;
  }
  std::string failure;
  const bool written = callSink(job, failure);
  std::lock_guard lock(mutex_);
  doneSeq_ = job.seq;
  if (!written) {
    if (failure.empty()) failure = "the encoder failed";
    if (error_.empty()) error_ = failure;
    error = failure;
  }
  return written;
}

std::uint64_t FrameReadback::issuedSeq() {
  std::lock_guard lock(mutex_);
  return issuedSeq_;
}

std::string FrameReadback::storedFailure() {
  std::lock_guard lock(mutex_);
  return error_;
}

bool FrameReadback::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void FrameReadback::encoderThread() {
  core::setThreadName("tso.video.enc");
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  std::unique_lock lock(mutex_);
  while (true) {
    // Tested before the queue, so a stop leaves the remaining jobs unwritten.
    if (stopping_) return;
    if (jobs_.empty()) {
      changed_.wait(lock);
      continue;
    }
    EncoderJob job = std::move(jobs_.front());
    jobs_.pop_front();
    // The sink runs unlocked, so the GL thread can go on queueing and a slow encoder does not
    // block it.
    lock.unlock();
    std::string failure;
    const bool written = callSink(job, failure);
    lock.lock();
    doneSeq_ = job.seq;
    if (!written) {
      error_ = failure.empty() ? "the encoder failed" : failure;
      // The dropped jobs' numbers are never reached; their waiters return because error_ is set,
      // and enqueue takes no more jobs.
      jobs_.clear();
    }
    changed_.notify_all();
  }
}

// Returns once the job with this number is done. A stored error wins even if that job was written,
// and the time limit covers the whole wait, however many jobs finish meanwhile.
bool FrameReadback::waitEncoder(std::uint64_t seq, std::string& error) {
  std::unique_lock lock(mutex_);
  const bool settled = changed_.wait_for(lock, std::chrono::milliseconds(waitTimeoutMs_),
                                         [&] { return doneSeq_ >= seq || !error_.empty() || stopping_; });
  if (!settled) {
    error = "the encoder took no frame for " + seconds(waitTimeoutMs_);
    return false;
  }
  if (!error_.empty()) {
    error = error_;
    return false;
  }
  if (doneSeq_ < seq) {
    error = "the export stopped";
    return false;
  }
  return true;
}

// Waits for a sink call under way but drops queued jobs. It can be called twice: a derived
// destructor calls it before freeing what the sink uses, and the base destructor calls it again.
void FrameReadback::stopEncoder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
  if (encoder_.joinable()) encoder_.join();
}

}  // namespace tessaro::audio_engine::video
