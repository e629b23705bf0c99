/*
 * Reduces the best audio stream to one mean absolute value per slice. PeaksContext::compute()
 * first fixes the track's length in samples, because a slice is a fraction of it, then reads
 * packets, decodes them and hands each frame with its sample position to PeakAccumulator. The
 * accumulator runs the frame through the shared MonoConverter and adds the result to per-slice
 * sums and counts, which peaks() divides at the end. In sparse mode the first packet whose
 * duration can be told sets how many packets are passed over between decoded runs.
 */
#include "decode-addon/decoding/peaks_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "decode-addon/decoding/ffmpeg_ptr.h"
#include "decode-addon/decoding/frame_samples.h"

namespace {

bool isPcm(AVCodecID id) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  return descriptor != nullptr && descriptor->name != nullptr && std::strncmp(descriptor->name, "pcm_", 4) == 0;
}

// The mono converter with the input format it was set up for.
class MonoConverter {
 public:
  explicit MonoConverter(int outputRate) : outputRate_(outputRate) {}
  ~MonoConverter() { av_channel_layout_uninit(&layout_); }

  // Sets the converter up again when the input's format, rate or layout differ from the last.
  void prepare(AVSampleFormat format, int sampleRate, const AVChannelLayout& layout) {
    // Reusing the converter keeps the samples it still holds between frames. A failed comparison
    // returns a negative value, which also leads to a rebuild.
    if (converter_ && format == format_ && sampleRate == sampleRate_ && av_channel_layout_compare(&layout, &layout_) == 0) {
      return;
    }
    converter_.reset();
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    SwrContext* raw = nullptr;
    const int result = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, outputRate_,
                                           const_cast<AVChannelLayout*>(&layout), format, sampleRate, 0, nullptr);
    // Ownership is taken before the result is checked, so a throw below still frees the context.
    converter_.reset(raw);
    if (result < 0 || !converter_) throw std::runtime_error("Could not allocate resampler");
    if (swr_init(converter_.get()) < 0) throw std::runtime_error("Could not initialize resampler");
    av_channel_layout_uninit(&layout_);
    if (av_channel_layout_copy(&layout_, &layout) < 0) throw std::runtime_error("Could not copy channel layout");
    format_ = format;
    sampleRate_ = sampleRate;
  }

  SwrContext* get() const noexcept { return converter_.get(); }
  int inputRate() const noexcept { return sampleRate_; }

 private:
  int outputRate_;
  ConverterPtr converter_;
  AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
  int sampleRate_ = 0;
  AVChannelLayout layout_{};
};

// Keeps a sum and a sample count per slice, since slices can receive different numbers of samples.
// The converter is held by reference and must outlive this object.
class PeakAccumulator {
 public:
  PeakAccumulator(int peakCount, std::int64_t totalLength, int sourceRate, MonoConverter& converter)
      : peakCount_(peakCount), totalLength_(totalLength), sourceRate_(sourceRate), converter_(converter),
        sums_(static_cast<std::size_t>(peakCount), 0.0), counts_(static_cast<std::size_t>(peakCount), 0) {}

  std::int64_t skipUntil = 0;

  void add(const AVFrame* frame, std::int64_t position) {
    if (frame->nb_samples < 1 || frame->format < 0 || frame->sample_rate < 1 ||
        frame->nb_samples > 10LL * frame->sample_rate || frame->ch_layout.nb_channels < 1 ||
        !hasSampleData(frame, frame->ch_layout.nb_channels)) {
      return;
    }
    converter_.prepare(static_cast<AVSampleFormat>(frame->format), frame->sample_rate, frame->ch_layout);
    const int inputRate = converter_.inputRate();
    // Room for what the converter still holds plus this frame, at the output rate and rounded up:
    // 1024 samples at 48000 Hz with no delay need 940.8, so 941, at 44100 Hz.
    const std::int64_t capacity = av_rescale_rnd(swr_get_delay(converter_.get(), inputRate) + frame->nb_samples,
                                                 sourceRate_, inputRate, AV_ROUND_UP);
    if (capacity < 1 || capacity > 10LL * sourceRate_) return;
    buffer_.resize(static_cast<std::size_t>(capacity + 64));
    auto* output = reinterpret_cast<uint8_t*>(buffer_.data());
    const int converted = swr_convert(converter_.get(), &output, static_cast<int>(capacity), framePlanes(frame),
                                      frame->nb_samples);
    // A frame before skipUntil is dropped after its conversion, not before, so that the
    // converter's history comes from the audio just ahead of the next counted frame.
    if (converted < 1 || position < skipUntil) return;
    const std::size_t first = slice(position);
    // slice() never decreases as the position grows, so equal slices at both ends mean that the
    // whole frame lies in one and needs a single lookup.
    if (first == slice(position + converted - 1)) {
      double sum = 0;
      for (int i = 0; i < converted; ++i) sum += double(std::fabs(buffer_[static_cast<std::size_t>(i)]));
      sums_[first] += sum;
      counts_[first] += converted;
      return;
    }
    for (int i = 0; i < converted; ++i) {
      const std::size_t index = slice(position + i);
      sums_[index] += double(std::fabs(buffer_[static_cast<std::size_t>(i)]));
      counts_[index] += 1;
    }
  }

  std::vector<float> peaks() const {
    std::vector<float> result(static_cast<std::size_t>(peakCount_), 0.0f);
    for (std::size_t i = 0; i < result.size(); ++i) {
      // A slice that received no samples stays 0 instead of dividing by zero.
      if (counts_[i] > 0) result[i] = static_cast<float>(sums_[i] / double(counts_[i]));
    }
    return result;
  }

 private:
  std::size_t slice(std::int64_t position) const {
    // With 10 peaks over 441000 samples, position 44099 gives slice 0 and 44100 gives slice 1. The
    // duration may be an estimate, so positions past the end count towards the last slice and
    // negative ones towards the first. The clamp needs a peakCount of at least 1.
    const std::int64_t index = position * peakCount_ / totalLength_;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, peakCount_ - 1));
  }

  int peakCount_;
  std::int64_t totalLength_;
  int sourceRate_;
  MonoConverter& converter_;
  std::vector<double> sums_;
  std::vector<std::int64_t> counts_;
  std::vector<float> buffer_;
};

}  // namespace

WaveformPeaks PeaksContext::compute(int peakCount, bool sparse) {
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw std::runtime_error("Could not find audio stream");
  const AVStream* stream = formatContext()->streams[streamIndex];
  AVCodecContext* codec = codecContext();

  WaveformPeaks result;
  const double timeBase = av_q2d(stream->time_base);
  if (stream->duration > 0 && timeBase > 0) {
    result.duration = double(stream->duration) * timeBase;
  } else if (formatContext()->duration > 0) {
    result.duration = double(formatContext()->duration) / 1000000.0;
  } else {
    throw std::runtime_error("Could not determine track duration");
  }
  const int sourceRate = codec->sample_rate;
  if (sourceRate <= 0) throw std::runtime_error("Invalid source sample rate");
  const auto totalLength = static_cast<std::int64_t>(double(sourceRate) * result.duration);
  // slice() divides by this length, so zero has to be refused here.
  if (totalLength <= 0) throw std::runtime_error("Invalid track duration");
  result.sampleRate = sourceRate;

  MonoConverter converter(sourceRate);
  converter.prepare(codec->sample_fmt, codec->sample_rate, codec->ch_layout);
  PeakAccumulator accumulator(peakCount, totalLength, sourceRate, converter);
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) throw std::runtime_error("Could not allocate packet/frame");

  const bool pcm = isPcm(codec->codec_id);
  // After a gap a codec other than PCM may lack the state its next packets build on. Its runs are
  // therefore four packets long, with the first two decoded but not counted.
  const int decodedRun = pcm ? 1 : 4;
  const int warmUp = pcm ? 0 : 2;
  const int factor = pcm ? 1 : 2;

  const AVRational sampleBase{1, sourceRate};
  const std::int64_t startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  std::int64_t position = 0;
  std::int64_t duration = 0;
  std::int64_t previous = -1;
  std::int64_t nominal = 0;
  int cycle = 0;
  int skipCount = 0;
  bool calibrated = !sparse;

  auto framePosition = [&](const AVFrame* decoded, std::int64_t fallback) {
    std::int64_t stamp = decoded->best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE) stamp = decoded->pts;
    if (stamp == AV_NOPTS_VALUE) return fallback;
    return av_rescale_q(stamp - startTime, stream->time_base, sampleBase);
  };

  while (av_read_frame(formatContext(), packet.get()) >= 0) {
    if (packet->stream_index != streamIndex) {
      av_packet_unref(packet.get());
      continue;
    }
    // A packet's own timestamp overrides the running position, which is otherwise carried forward
    // by the duration at the end of the loop.
    if (packet->pts != AV_NOPTS_VALUE) position = av_rescale_q(packet->pts - startTime, stream->time_base, sampleBase);
    if (packet->duration > 0) duration = av_rescale_q(packet->duration, stream->time_base, sampleBase);
    if (duration <= 0 && previous >= 0 && position > previous) duration = position - previous;

    bool decode = true;
    if (skipCount > 0) {
      decode = cycle < decodedRun;
      // Reached at the first skipped packet of a cycle. With 1152-sample packets, skipCount 3 and
      // warmUp 2, a packet at 5760 gives 5760 + 5 * 1152 = 11520. The next run starts at 9216, so
      // its packets at 9216 and 10368 only warm up the decoder.
      if (cycle == decodedRun) accumulator.skipUntil = position + (skipCount + warmUp) * duration;
      cycle = (cycle + 1) % (skipCount + decodedRun);
    }

    std::int64_t decodedSamples = 0;
    if (decode && avcodec_send_packet(codec, packet.get()) >= 0) {
      while (avcodec_receive_frame(codec, frame.get()) == 0) {
        decodedSamples += frame->nb_samples;
        accumulator.add(frame.get(), framePosition(frame.get(), position));
        av_frame_unref(frame.get());
      }
    }
    av_packet_unref(packet.get());

    if (!calibrated) {
      // A decoder may return nothing for its first packets. Without a duration either, calibration
      // waits for the next packet.
      if (duration <= 0 && decodedSamples <= 0) {
        previous = position;
        position += duration;
        duration = nominal;
        continue;
      }
      if (duration <= 0) duration = decodedSamples;
      calibrated = true;
      nominal = duration;
      // For 180 s at 44100 Hz, 200 peaks and 1152-sample packets, a fifth of a second is 8 packets
      // and a slice is 34.45 packets. 34.45 * 2 / 8 - 4 is 4.6, so 4 packets are skipped after
      // each run of 4. A negative result becomes 0, which decodes everything.
      const double packetsPerFifth = std::ceil(double(sourceRate) * 0.2 / double(duration));
      const double skip = std::floor(double(totalLength) / double(peakCount) / double(duration) * double(factor) /
                                         std::max(packetsPerFifth, 3.0) -
                                     double(decodedRun));
      skipCount = static_cast<int>(std::clamp(skip, 0.0, 9.0));
      previous = position;
    }
    position += duration;
    duration = nominal;
  }

  // The null packet makes the decoder hand out the frames it still holds, which would otherwise be
  // missing from the last slices.
  if (avcodec_send_packet(codec, nullptr) >= 0) {
    while (avcodec_receive_frame(codec, frame.get()) == 0) {
      accumulator.add(frame.get(), framePosition(frame.get(), position));
      av_frame_unref(frame.get());
    }
  }
  result.peaks = accumulator.peaks();
  return result;
}
