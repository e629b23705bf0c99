/*
 * Decodes the best audio stream of a source into one float plane per channel at the output rate,
 * either whole or step by step. The whole decode runs inside the constructor: the calling thread
 * reads packets, packetThread decodes them and resampleThread converts the frames, with a queue
 * between each pair. The incremental form does the same work on the calling thread, where
 * decodeUntil adds frames and take removes them. Both meet in appendFrame and appendConverted,
 * which apply the length cap and set stop_ when it is reached; planeLock_ guards the planes as
 * they are filled and taken.
 */
#include "engine/codec/decoding/audio_decoder.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/codec/ffmpeg/audio_context_exception.h"
#include "engine/codec/decoding/finite_samples.h"
#include "engine/codec/decoding/pipeline_join.h"
#include "engine/codec/ffmpeg/silent_frame.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/core/system/log.h"

namespace tessaro::audio_engine::codec {
namespace {

// Limits only the memory reserved up front; longer audio still decodes as the planes grow.
constexpr std::int64_t kReserveSeconds = 300;
constexpr std::int64_t kIncrementalHeadroom = 32768;

}  // namespace

AudioDecoder::AudioDecoder(const SourceFile& source, int outputRate, Options options)
    : AudioBase(source, options.codecThreads), outputRate_(outputRate), codecThreads_(options.codecThreads) {
  converter_ = makeResampler(outputRate);
  extractAudioData();
}

// Only prepares the stream, so no audio exists until decodeUntil is called.
AudioDecoder::AudioDecoder(const SourceFile& source, int outputRate) : AudioBase(source, 1), outputRate_(outputRate) {
  startIncrementally();
}

void AudioDecoder::startIncrementally() {
  codecThreads_ = 1;
  converter_ = makeResampler(outputRate_);
  streamIndex_ = bestAudioStream();
  if (streamIndex_ < 0) throw std::runtime_error("Could not find audio stream");
  computeCap(false);
  channels_ = codecContext()->ch_layout.nb_channels;
  inputRate_ = codecContext()->sample_rate;
  planes_.resize(static_cast<std::size_t>(channels_));
  avcodec_flush_buffers(codecContext());
}

AudioDecoder::~AudioDecoder() = default;

// Needs streamIndex_ to be set. cap_ is assigned only for a duration above kCapSeconds, and the
// other methods read a cap_ of 0 as no limit.
void AudioDecoder::computeCap(bool logWarning) {
  const double duration = durationSeconds(*formatContext(), streamIndex_);
  if (duration > static_cast<double>(kCapSeconds)) {
    cap_ = std::int64_t{outputRate_} * kCapSeconds;
    if (logWarning) {
      core::log(core::LogLevel::warning, "AudioDecoder: the file lasts " +
                                             std::to_string(static_cast<std::int64_t>(duration)) +
                                             " s; the decode stops at " + std::to_string(kCapSeconds) + " s");
    }
  }
}

void AudioDecoder::extractAudioData() {
  streamIndex_ = bestAudioStream();
  if (streamIndex_ < 0) throw std::runtime_error("Could not find audio stream");
  computeCap(true);
  AVCodecContext* codec = codecContext();
  channels_ = codec->ch_layout.nb_channels;
  inputRate_ = codec->sample_rate;
  planes_.resize(static_cast<std::size_t>(channels_));

  const double duration = durationSeconds(*formatContext(), streamIndex_);
  std::int64_t reserve = 0;
  const std::int64_t reserveLimit = std::int64_t{outputRate_} * kReserveSeconds;
  if (cap_ > 0) {
    reserve = std::min(reserveLimit, cap_);
  } else if (duration > 0) {
    // The 5% margin allows for an inexact duration: 100 s at 44100 reserves about 4630500 frames,
    // while an uncapped 400 s stops at the limit of 13230000. An unknown duration reserves
    // nothing.
    reserve = std::min(reserveLimit, static_cast<std::int64_t>(outputRate_ * duration * 1.05));
  }
  if (reserve > 0) {
    for (auto& plane : planes_) plane.reserve(static_cast<std::size_t>(reserve));
  }
  avcodec_flush_buffers(codec);

  int failure = 0;
  {
    std::thread packets;
    std::thread frames;
    // Declared after both threads so that it is destroyed before them, also when the allocation
    // below throws: a std::thread destroyed while still joinable terminates the program.
    const PipelineJoin finishing(packetQueue_, packets, frameQueue_, frames);
    // An exception that left a thread function would end the program, so failure_ holds it until
    // rethrow() raises it on the calling thread.
    packets = std::thread([this] { failure_.run([this] { packetThread(); }, [this] { endAfterFailure(); }); });
    frames = std::thread([this] { failure_.run([this] { resampleThread(); }, [this] { endAfterFailure(); }); });

    PacketHandle packet(av_packet_alloc());
    if (!packet) throw std::runtime_error("Could not allocate packet/frame");
    while (true) {
      const int read = av_read_frame(formatContext(), packet.get());
      if (read < 0) {
        // A negative result also marks the normal end of input, for which readFailure gives 0.
        failure = readFailure(read);
        break;
      }
      if (stop_.load()) {
        av_packet_unref(packet.get());
        break;
      }
      if (packet->stream_index == streamIndex_) {
        // The queue gets its own reference, because the loop unreferences and reuses this packet.
        if (AVPacket* clone = av_packet_clone(packet.get())) packetQueue_.push(PacketHandle(clone));
      }
      av_packet_unref(packet.get());
    }
  }
  // Checked once the scope above has ended the threads. A worker's failure comes before a read
  // failure.
  failure_.rethrow();
  if (failure != 0) throw std::runtime_error(readFailureText(failure));
  refuseFormatChange();
  frames_ = planes_.empty() ? 0 : static_cast<std::int32_t>(planes_[0].size());
}

void AudioDecoder::packetThread() {
  core::setThreadName("tso.decode.pk");
  const core::trace::Scope scope("decode packets");
  AVCodecContext* codec = codecContext();
  const AVRational timeBase = formatContext()->streams[streamIndex_]->time_base;
  FrameHandle frame(av_frame_alloc());
  // Seeds the length estimate for a packet refused before any frame was decoded; 0 means the codec
  // states no fixed size.
  lastFrameSamples_ = codec->frame_size > 0 ? codec->frame_size : 0;
  auto receiveAll = [&] {
    while (frame && avcodec_receive_frame(codec, frame.get()) == 0) {
      if (!stop_.load() && takesFrame(*frame)) {
        lastFrameSamples_ = frame->nb_samples;
        queueFrame(*frame);
      }
      av_frame_unref(frame.get());
    }
  };
  while (const std::optional<PacketHandle> next = packetQueue_.pop()) {
    AVPacket* packet = next->get();
    if (!stop_.load()) {
      const int sent = avcodec_send_packet(codec, packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        // Silence takes the place of a refused packet, so the audio after it does not move
        // earlier.
        const std::int64_t samples = refusedPacketSamples(*packet, timeBase, codec->sample_rate, lastFrameSamples_);
        queueOwnedFrame(silentFrame(*codec, samples, packet->pts));
      } else {
        receiveAll();
      }
    }
  }
  if (!stop_.load()) {
    // A null packet tells the codec that input has ended, which releases the frames it still holds
    // back.
    avcodec_send_packet(codec, nullptr);
    receiveAll();
  }
}

void AudioDecoder::queueFrame(const AVFrame& frame) {
  queueOwnedFrame(FrameHandle(av_frame_clone(&frame)));
}

void AudioDecoder::queueOwnedFrame(FrameHandle frame) {
  // Null handles are never queued, so resampleThread can dereference what it pops.
  if (frame && !stop_.load()) frameQueue_.push(std::move(frame));
}

void AudioDecoder::resampleThread() {
  core::setThreadName("tso.decode.rs");
  const core::trace::Scope scope("resample frames");
  while (const std::optional<FrameHandle> frame = frameQueue_.pop()) {
    if (!appendFrame(**frame)) {
      stopAtCap();
      return;
    }
  }
  // The tail is appended without a cap check, so it is flushed only while stop_ is unset, meaning
  // the cap was not reached and nothing failed.
  if (!stop_.load()) flushResampler();
}

void AudioDecoder::stopAtCap() {
  // No frame is wanted any more: this also releases a packet thread that waits for room.
  frameQueue_.close();
}

void AudioDecoder::endAfterFailure() noexcept {
  // Set before the queues close, so a thread woken by the closing already sees it and does no
  // further decoding.
  stop_.store(true);
  packetQueue_.close();
  frameQueue_.close();
}

bool AudioDecoder::appendFrame(const AVFrame& frame) {
  if (!takesFrame(frame)) return true;
  bool more = true;
  const FrameConverter::Sink append = [&](const float* samples, std::int64_t frames) {
    if (more) more = appendConverted(samples, frames);
  };
  // The old converter state is drained before the new part is converted, which keeps the samples
  // in stream order. The sink may run several times for one frame and ignores the rest once the
  // cap is met.
  if (converter_->startsNewPart(frame)) converter_->drain(append);
  if (more) converter_->convert(frame, append);
  return more;
}

// Returns false when no more audio is wanted. With a cap of 1000 and 990 appended, a block of 20
// keeps 10, sets stop_ and returns false.
bool AudioDecoder::appendConverted(const float* samples, std::int64_t frames) {
  std::lock_guard lock(planeLock_);
  std::int64_t keep = frames;
  if (cap_ > 0) {
    const std::int64_t left = cap_ - appended_;
    if (left < 1) {
      stop_.exchange(true);
      return false;
    }
    keep = std::min(keep, left);
  }
  appendInterleaved(samples, keep);
  if (cap_ > 0 && appended_ >= cap_) {
    stop_.exchange(true);
    return false;
  }
  return true;
}

void AudioDecoder::appendInterleaved(const float* samples, std::int64_t frames) {
  // The old length is read before appending, so only the new samples are scanned for non-finite
  // values. The caller must hold planeLock_. appended_ is not reduced by take, so the cap counts
  // from the stream's start.
  const std::size_t start = planes_.empty() ? 0 : planes_[0].size();
  appendToPlanes(samples, frames, planes_);
  for (std::vector<float>& plane : planes_) {
    nonFinite_.fetch_add(zeroNonFinite(plane.data() + start, static_cast<std::size_t>(frames)));
  }
  appended_ += frames;
}

void AudioDecoder::flushResampler() {
  converter_->drain([this](const float* samples, std::int64_t frames) {
    std::lock_guard lock(planeLock_);
    appendInterleaved(samples, frames);
  });
}

void AudioDecoder::receiveIncrementally() {
  AVCodecContext* codec = codecContext();
  while (avcodec_receive_frame(codec, frame_.get()) == 0) {
    if (more_ && takesFrame(*frame_)) {
      lastFrameSamples_ = frame_->nb_samples;
      more_ = appendFrame(*frame_);
    }
    av_frame_unref(frame_.get());
  }
  refuseFormatChange();
}

void AudioDecoder::decodePacketIncrementally(const AVPacket& packet) {
  AVCodecContext* codec = codecContext();
  const int sent = avcodec_send_packet(codec, &packet);
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    const AVRational timeBase = formatContext()->streams[streamIndex_]->time_base;
    const std::int64_t samples = refusedPacketSamples(packet, timeBase, codec->sample_rate, lastFrameSamples_);
    if (FrameHandle silence = silentFrame(*codec, samples, packet.pts)) more_ = appendFrame(*silence);
    return;
  }
  receiveIncrementally();
}

// n counts from the start of the stream, including frames already taken: with 1000 taken and 500
// held, n = 2000 decodes at least 500 more. The result can exceed n, since packets decode whole,
// or fall short at the end.
std::int64_t AudioDecoder::decodeUntil(std::int64_t n) {
  if (!packet_) packet_.reset(av_packet_alloc());
  if (!frame_) frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) throw std::runtime_error("Could not allocate packet/frame");
  if (lastFrameSamples_ == 0 && codecContext()->frame_size > 0) lastFrameSamples_ = codecContext()->frame_size;
  {
    std::lock_guard lock(planeLock_);
    // A caller may ask for everything to the end with the largest count: room past what a whole
    // decode reserves is had as the planes grow.
    const std::int64_t reservedAtMost = std::int64_t{outputRate_} * kReserveSeconds;
    const std::int64_t room = std::clamp<std::int64_t>(n - taken_, 0, reservedAtMost) + kIncrementalHeadroom;
    for (auto& plane : planes_) {
      if (static_cast<std::int64_t>(plane.capacity()) < room) plane.reserve(static_cast<std::size_t>(room));
    }
  }
  auto held = [this] {
    std::lock_guard lock(planeLock_);
    return planes_.empty() ? std::int64_t{0} : static_cast<std::int64_t>(planes_[0].size());
  };
  while (!finished_ && taken_ + held() < n) {
    // Once the cap clears more_, reading stops and the decode is marked finished; stop_ then
    // prevents the flush.
    if (more_ && !inputEnded_) {
      const int read = av_read_frame(formatContext(), packet_.get());
      if (read >= 0) {
        if (packet_->stream_index == streamIndex_) decodePacketIncrementally(*packet_);
        av_packet_unref(packet_.get());
        continue;
      }
      // Set before the steps that may throw, so a later call does not read past the end again.
      inputEnded_ = true;
      if (const int failure = readFailure(read); failure != 0) {
        finished_ = true;
        throw std::runtime_error(readFailureText(failure));
      }
      avcodec_send_packet(codecContext(), nullptr);
      receiveIncrementally();
    }
    if (!stop_.load()) flushResampler();
    finished_ = true;
  }
  return taken_ + held();
}

std::vector<std::vector<float>> AudioDecoder::take(std::int64_t count) {
  std::lock_guard lock(planeLock_);
  const std::int64_t heldFrames = planes_.empty() ? 0 : static_cast<std::int64_t>(planes_[0].size());
  // Asking for more than is held gives what there is, and a negative count gives empty planes.
  count = std::clamp<std::int64_t>(count, 0, heldFrames);
  std::vector<std::vector<float>> out;
  out.reserve(planes_.size());
  for (auto& plane : planes_) {
    out.emplace_back(plane.begin(), plane.begin() + count);
    plane.erase(plane.begin(), plane.begin() + count);
  }
  // Moves the count from held to taken, so their sum, which decodeUntil compares with n, stays the
  // same.
  taken_ += count;
  return out;
}

}  // namespace tessaro::audio_engine::codec
