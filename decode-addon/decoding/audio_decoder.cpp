/*
 * decode() sets up the converter, sizes the channel vectors from the announced duration and hands
 * two callbacks to the DecodePipeline: consume converts decoded frames, drain fetches what the
 * converter still holds. Both write straight into channelData_ through convertInto() and must
 * follow it with truncate(), because the vectors are enlarged before the real sample count is
 * known. samplesWritten_, counted in consume, drives both the limit and the target position.
 */
#include "decode-addon/decoding/audio_decoder.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "decode-addon/decoding/converter_setup.h"
#include "decode-addon/decoding/decode_pipeline.h"
#include "decode-addon/decoding/frame_samples.h"

namespace {

constexpr std::size_t kMaxQueuedPackets = 256;
constexpr std::size_t kMaxQueuedFrames = 64;
constexpr int kReserveSeconds = 300;

// The stream's own duration comes first, in its time base: 441000 ticks of 1/44100 s give 10 s.
// The container's is in microseconds. 0 stands for unknown and leaves decode() with neither a
// limit nor a reservation.
double estimatedDuration(const AVFormatContext* formatContext, const AVStream* stream) {
  if (stream->duration != AV_NOPTS_VALUE && stream->time_base.den > 0) {
    return (double(stream->time_base.num) / double(stream->time_base.den)) * double(stream->duration);
  }
  if (formatContext->duration != AV_NOPTS_VALUE) return double(formatContext->duration) / 1000000.0;
  return 0.0;
}

}  // namespace

AudioDecoder::AudioDecoder(const std::string& path, int outputSampleRate, std::int64_t targetPts)
    : AudioBase(path, 0), outputSampleRate_(outputSampleRate), targetPts_(targetPts) {
  decode();
}

AudioDecoder::AudioDecoder(const std::vector<std::uint8_t>& bytes, int outputSampleRate, std::int64_t targetPts)
    : AudioBase(bytes, 0), outputSampleRate_(outputSampleRate), targetPts_(targetPts) {
  decode();
}

AudioDecoder::~AudioDecoder() = default;

int AudioDecoder::convertInto(const uint8_t** input, int inputSamples, std::int64_t capacity) {
  // The converter writes each channel straight behind its samples; truncate() then keeps what came.
  planes_.clear();
  for (auto& channel : channelData_) {
    // The channels hold equally many samples, so one base serves for all. Each pointer is taken
    // after its own vector has grown, since resize may move the storage.
    pendingBase_ = channel.size();
    channel.resize(pendingBase_ + static_cast<std::size_t>(capacity));
    planes_.push_back(reinterpret_cast<uint8_t*>(channel.data() + pendingBase_));
  }
  return swr_convert(converter_.get(), planes_.data(), static_cast<int>(capacity), input, inputSamples);
}

void AudioDecoder::truncate(std::int64_t kept) {
  for (auto& channel : channelData_) channel.resize(pendingBase_ + static_cast<std::size_t>(kept));
}

void AudioDecoder::decode() {
  setUpConverter(codecContext(), converter_, outputSampleRate_, {.format = AV_SAMPLE_FMT_FLTP});
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw std::runtime_error("Could not find audio stream");
  const AVStream* stream = formatContext()->streams[streamIndex];

  const double estimate = estimatedDuration(formatContext(), stream);
  if (estimate > kMaxDurationSeconds) {
    std::cerr << "[AudioDecoder] File duration: " << estimate << "s exceeds limit of " << kMaxDurationSeconds
              << "s (" << kMaxDurationSeconds / 60 << " minutes)." << std::endl;
    // sampleLimit_ stays 0, meaning uncut, when the estimate is unknown or within the bound. At
    // 48000 Hz the limit is 345600000 samples per channel.
    sampleLimit_ = std::int64_t(outputSampleRate_) * kMaxDurationSeconds;
  }

  sourceSampleRate_ = codecContext()->sample_rate;
  channelCount_ = codecContext()->ch_layout.nb_channels;
  channelData_.assign(static_cast<std::size_t>(channelCount_), {});
  const std::int64_t reserveCap = std::int64_t(outputSampleRate_) * kReserveSeconds;
  std::int64_t reserve = 0;
  if (sampleLimit_ > 0) {
    reserve = std::min(reserveCap, sampleLimit_);
  } else if (estimate > 0) {
    // Five percent spare keeps a slightly short estimate from forcing a reallocation: 60 s at
    // 48000 Hz reserve 3024000 samples. The cap of 300 s bounds the memory claimed on the header's
    // word alone.
    reserve = std::min(reserveCap, static_cast<std::int64_t>(double(outputSampleRate_) * estimate * 1.05));
  }
  if (reserve > 0) {
    for (auto& channel : channelData_) channel.reserve(static_cast<std::size_t>(reserve));
  }

  avcodec_flush_buffers(codecContext());
  DecodePipeline pipeline(formatContext(), codecContext(), streamIndex, {kMaxQueuedPackets, kMaxQueuedFrames});
  const std::int64_t maxOutput = std::int64_t(outputSampleRate_) * 10;

  auto consume = [&](DecodePipeline::DecodedFrame& decoded) {
    AVFrame* frame = decoded.frame.get();
    if (targetPts_ != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE && frame->pts >= targetPts_ &&
        !sampleCountAtTarget_) {
      std::lock_guard lock(countersMutex_);
      // Taken before this frame is converted, so the position counts the output of earlier frames
      // only; the first frame at or after the target wins.
      if (!sampleCountAtTarget_) sampleCountAtTarget_ = samplesWritten_;
    }
    const std::int64_t capacity = outputCapacity(converter_.get(), frame->nb_samples, sourceSampleRate_, outputSampleRate_);
    if (capacity < 1 || capacity > maxOutput) return;
    std::lock_guard outputLock(outputMutex_);
    const int converted = convertInto(framePlanes(frame), frame->nb_samples, capacity);
    if (converted < 0) {
      // The room made for the conversion must not stay behind as samples.
      truncate(0);
      return;
    }
    std::int64_t kept = converted;
    if (sampleLimit_ > 0) {
      const std::int64_t room = sampleLimit_ - samplesWritten_;
      if (room < 1) {
        truncate(0);
        pipeline.stop();
        return;
      }
      // With a limit of 1000 and 990 written, a frame that converts to 15 samples keeps 10, and
      // the stop below follows.
      kept = std::min(kept, room);
    }
    truncate(kept);
    std::lock_guard countersLock(countersMutex_);
    samplesWritten_ += kept;
    if (sampleLimit_ > 0 && samplesWritten_ >= sampleLimit_) pipeline.stop();
  };

  auto drain = [&] {
    for (;;) {
      const std::int64_t delay = swr_get_delay(converter_.get(), sourceSampleRate_);
      if (delay < 1) break;
      const std::int64_t wanted = av_rescale_rnd(delay, outputSampleRate_, sourceSampleRate_, AV_ROUND_UP);
      if (wanted < 1 || wanted > maxOutput) break;
      std::lock_guard outputLock(outputMutex_);
      const int converted = convertInto(nullptr, 0, wanted);
      // An error code is negative and counts as nothing kept, so the room is taken back before the
      // loop ends.
      truncate(std::max(converted, 0));
      if (converted < 1 || converted < wanted) break;
    }
  };

  pipeline.run([](const AVPacket&) { return DecodePipeline::PacketAction::Queue; }, consume, drain);
  samplesPerChannel_ = channelData_.empty() ? 0 : static_cast<int>(channelData_.front().size());
}
