/*
 * Decodes one audio stream on demand, resamples it to outputRate_ and hands it out as stereo. read
 * pulls packets through decodeMore, receiveFrames and takeFrame, and append collects the
 * resampler's output in buffer_. Two positions, both in output frames, keep the time: target_ is
 * the next frame to hand out and bufferPosition_ is where the sample at readOffset_ belongs. read
 * closes a gap between them by dropping samples or writing silence. seek resets decoder, resampler
 * and buffer together, and sets align_ when the first frame decoded afterwards must fix
 * bufferPosition_ from its time stamp.
 */
#include "engine/codec/decoding/audio_stream.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "engine/codec/ffmpeg/silent_frame.h"

namespace tessaro::audio_engine::codec {
namespace {

// Limit on the input samples between two points where input and output frames coincide, 147 for
// 44100 to 48000. Above it takeFrame rounds the position instead of skipping to such a point.
constexpr std::int64_t kExactAlignmentStepLimit = 2048;

}  // namespace

AudioStream::AudioStream(const std::string& path, int outputRate) : AudioBase(path, 0), outputRate_(outputRate) {
  streamIndex_ = bestAudioStream();
  if (streamIndex_ < 0) throw std::runtime_error("Could not find audio stream");
  const AVStream* stream = formatContext()->streams[streamIndex_];
  duration_ = durationSeconds(*formatContext(), streamIndex_);
  startTime_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  channels_ = codecContext()->ch_layout.nb_channels;
  sourceRate_ = codecContext()->sample_rate;
  if (channels_ < 1 || sourceRate_ < 1) throw std::runtime_error("Invalid audio stream");
  converter_ = makeResampler(outputRate);
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) throw std::runtime_error("Could not allocate packet/frame");
  lastFrameSamples_ = codecContext()->frame_size > 0 ? codecContext()->frame_size : 0;
  avcodec_flush_buffers(codecContext());
}

AudioStream::~AudioStream() = default;

std::int64_t AudioStream::totalFrames() const noexcept { return static_cast<std::int64_t>(outputRate_ * duration_); }

std::uint64_t AudioStream::read(float* destination, std::uint64_t count) {
  std::uint64_t written = 0;
  const auto channels = static_cast<std::uint64_t>(channels_);
  while (written < count) {
    const auto available = static_cast<std::int64_t>((buffer_.size() - readOffset_) / channels);
    if (available > 0) {
      const auto wanted = static_cast<std::int64_t>(count - written);
      if (bufferPosition_ < target_) {
        const std::int64_t drop = std::min(target_ - bufferPosition_, available);
        readOffset_ += static_cast<std::uint64_t>(drop) * channels;
        bufferPosition_ += drop;
      } else if (target_ < bufferPosition_) {
        // The buffer begins after the target, so silence fills the gap and the buffered samples
        // stay for their own time.
        const std::int64_t silence = std::min(bufferPosition_ - target_, wanted);
        std::fill(destination + 2 * written, destination + 2 * (written + static_cast<std::uint64_t>(silence)), 0.0f);
        target_ += silence;
        written += static_cast<std::uint64_t>(silence);
      } else {
        const std::int64_t frames = std::min(wanted, available);
        const float* in = buffer_.data() + readOffset_;
        float* out = destination + 2 * written;
        for (std::int64_t i = 0; i < frames; ++i) {
          out[2 * i] = in[static_cast<std::uint64_t>(i) * channels];
          // Mono goes to both sides; of more than two channels only the first two are heard.
          out[2 * i + 1] = in[static_cast<std::uint64_t>(i) * channels + (channels > 1 ? 1 : 0)];
        }
        readOffset_ += static_cast<std::uint64_t>(frames) * channels;
        bufferPosition_ += frames;
        target_ += frames;
        written += static_cast<std::uint64_t>(frames);
      }
      continue;
    }
    if (drained_) break;
    // Reached only when no whole frame is left unread, so this empties the buffer before more is
    // appended and it does not grow with the track.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
    readOffset_ = 0;
    if (inputEnded_) {
      finishInput();
    } else {
      decodeMore();
    }
  }
  return written;
}

// The null packet makes the decoder give out its delayed frames. Only then is the resampler
// drained, because those frames still pass through it.
void AudioStream::finishInput() {
  avcodec_send_packet(codecContext(), nullptr);
  receiveFrames();
  converter_->drain([this](const float* samples, std::int64_t frames) { append(samples, frames); });
  drained_ = true;
}

void AudioStream::decodeMore() {
  AVCodecContext* codec = codecContext();
  while (true) {
    const int read = av_read_frame(formatContext(), packet_.get());
    if (read < 0) {
      // Set before the throw, so a read call after a failure finishes with what the decoder and
      // resampler still hold instead of reading the input again.
      inputEnded_ = true;
      if (const int failure = readFailure(read); failure != 0) throw std::runtime_error(readFailureText(failure));
      finishInput();
      return;
    }
    if (packet_->stream_index != streamIndex_) {
      av_packet_unref(packet_.get());
      continue;
    }
    const int sent = avcodec_send_packet(codec, packet_.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      // Silence of the refused packet's length keeps the audio after it at its time.
      const AVRational timeBase = formatContext()->streams[streamIndex_]->time_base;
      FrameHandle silence =
          silentFrame(*codec, refusedPacketSamples(*packet_, timeBase, sourceRate_, lastFrameSamples_), packet_->pts);
      av_packet_unref(packet_.get());
      if (silence) takeFrame(*silence);
      return;
    }
    av_packet_unref(packet_.get());
    receiveFrames();
    return;
  }
}

void AudioStream::receiveFrames() {
  while (avcodec_receive_frame(codecContext(), frame_.get()) == 0) {
    if (takesFrame(*frame_)) {
      lastFrameSamples_ = frame_->nb_samples;
      takeFrame(*frame_);
    }
    av_frame_unref(frame_.get());
  }
  refuseFormatChange();
}

void AudioStream::takeFrame(const AVFrame& frame) {
  const FrameConverter::Sink sink = [this](const float* samples, std::int64_t frames) { append(samples, frames); };
  // A frame in other parameters ends the part before it: what the resampler holds of that part
  // plays before the new one, as in a decode from the start.
  if (!align_ && converter_->startsNewPart(frame)) converter_->drain(sink);
  // The frame's own rate places its samples: a part at another rate counts its samples in it.
  const int rate = frame.sample_rate > 0 ? frame.sample_rate : sourceRate_;
  std::int64_t skip = 0;
  if (align_) {
    const std::int64_t stamp = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    if (stamp == AV_NOPTS_VALUE) {
      align_ = false;
    } else {
      const AVRational timeBase = formatContext()->streams[streamIndex_]->time_base;
      const std::int64_t first = av_rescale_q(stamp - startTime_, timeBase, AVRational{1, rate});
      const std::int64_t divisor = std::gcd(rate, outputRate_);
      const std::int64_t step = rate / divisor;
      if (step > kExactAlignmentStepLimit) {
        bufferPosition_ = av_rescale_q(first, AVRational{1, rate}, AVRational{1, outputRate_});
      } else {
        // Skips to the next input sample that falls exactly on an output frame. From 44100 to
        // 48000 step is 147: a frame starting at 1000 skips 29, and 1029 / 147 * 160 gives output
        // frame 1120. A stamp before the start time works too: first = -10 skips 10 and lands on
        // frame 0.
        skip = ((step - first % step) % step + step) % step;
        if (skip >= frame.nb_samples) return;  // the next frame aligns instead
        bufferPosition_ = (outputRate_ / divisor) * ((first + skip) / step);
      }
      align_ = false;
    }
  }
  converter_->convert(frame, sink, skip);
}

void AudioStream::append(const float* samples, std::int64_t frames) {
  buffer_.insert(buffer_.end(), samples, samples + frames * channels_);
}

void AudioStream::seek(std::int64_t frame) {
  frame = std::max<std::int64_t>(frame, 0);
  const auto available = static_cast<std::int64_t>((buffer_.size() - readOffset_) / static_cast<std::size_t>(channels_));
  // A target inside the buffer needs no real seek, as read drops samples up to it. While align_ is
  // set, bufferPosition_ is only provisional and cannot be compared.
  if (!align_ && frame >= bufferPosition_ && frame <= bufferPosition_ + available) {
    target_ = frame;
    return;
  }
  // Starts a quarter of a second early to give decoder and resampler a lead-in, which read drops:
  // at 48000 Hz, frame 48000 starts at 36000 and frame 6000 starts at 0.
  const std::int64_t back = frame - static_cast<std::int64_t>(outputRate_ * 0.25);
  const std::int64_t start = back >= 1 ? back : 0;
  const AVRational timeBase = formatContext()->streams[streamIndex_]->time_base;
  const std::int64_t stamp = startTime_ + av_rescale_q(start, AVRational{1, outputRate_}, timeBase);
  // Both calls ask for a point at or before stamp. They come before the resets below, so a failure
  // leaves buffer and positions untouched.
  if (av_seek_frame(formatContext(), streamIndex_, stamp, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(formatContext(), streamIndex_, std::numeric_limits<std::int64_t>::min(), stamp, stamp, 0) < 0) {
    throw std::runtime_error("the stream cannot seek");
  }
  avcodec_flush_buffers(codecContext());
  converter_->restart();
  buffer_.clear();
  readOffset_ = 0;
  bufferPosition_ = start;
  inputEnded_ = false;
  drained_ = false;
  // From the beginning no alignment is needed: the first sample is frame 0, as in a decode without
  // a seek.
  align_ = back > 0;
  target_ = frame;
}

}  // namespace tessaro::audio_engine::codec
