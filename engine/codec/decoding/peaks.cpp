/*
 * Reduces a track to peakCount values, each the mean absolute level of the mono mix over an equal
 * share of the duration. computePeaks works out the track length and reads the packets;
 * receiveFrames gives each decoded frame a position, and accumulate mixes it to mono and adds it
 * to sums_ and counts_, which are divided at the end. In sparse mode some packets are left
 * undecoded in a repeating cycle, and startThreshold_ keeps the first output after a pause out of
 * the bins. rate_, timeBase_, total_ and bins_ must be set before the first frame arrives.
 */
#include "engine/codec/decoding/peaks.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/codec/ffmpeg/av_handles.h"
#include "engine/core/threads/cancelled.h"

namespace tessaro::audio_engine::codec {
namespace {

constexpr std::uint32_t kMaxPeaks = 100000;

// The decoder, its mono resampler and the bins of one computation.
class PeaksContext : public AudioBase {
 public:
  explicit PeaksContext(const std::string& path) : AudioBase(path, 1) {}
  ~PeaksContext() override { releaseState(); }

  // The resampler and the layout have no owning handle, so they are released by hand. Both are
  // empty afterwards, and a second call does nothing.
  void releaseState() noexcept {
    frame_.reset();
    packet_.reset();
    swr_free(&resampler_);
    av_channel_layout_uninit(&layout_);
  }

  void resetResampler(const AVChannelLayout& layout, AVSampleFormat format, int rate);
  // Every frame the decoder has ready; returns the samples received.
  std::int64_t receiveFrames(std::int64_t runningPosition);
  void accumulate(const AVFrame& frame, std::int64_t position);
  // Source frames since the stream's start: at 48000 Hz with a 1/1000 time base and startTime_
  // 500, stamp 1500 gives 48000.
  std::int64_t position(std::int64_t stamp) const {
    return av_rescale_q(stamp - startTime_, timeBase_, AVRational{1, rate_});
  }
  std::int64_t length(std::int64_t duration) const { return av_rescale_q(duration, timeBase_, AVRational{1, rate_}); }

  PacketHandle packet_;
  FrameHandle frame_;
  SwrContext* resampler_ = nullptr;
  AVChannelLayout layout_{};
  int inputFormat_ = -1;
  int inputRate_ = 0;
  int rate_ = 0;
  AVRational timeBase_{0, 1};
  std::int64_t startTime_ = 0;
  std::vector<double> sums_;
  std::vector<std::uint64_t> counts_;
  std::int64_t total_ = 0;
  std::int64_t bins_ = 0;
  std::vector<float> mono_;
  std::int64_t startThreshold_ = 0;
};

// Builds a converter from the given format to mono float at rate_. layout must not refer to
// layout_, which is cleared before layout is read.
void PeaksContext::resetResampler(const AVChannelLayout& layout, AVSampleFormat format, int rate) {
  swr_free(&resampler_);
  av_channel_layout_uninit(&layout_);
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_FLT, rate_, const_cast<AVChannelLayout*>(&layout), format,
                          rate, 0, nullptr) < 0 ||
      resampler_ == nullptr) {
    throw std::runtime_error("Could not allocate resampler");
  }
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels >= 2) {
    AVChannelLayout standard{};
    av_channel_layout_default(&standard, layout.nb_channels);
    const bool noDefault = standard.order == AV_CHANNEL_ORDER_UNSPEC;
    av_channel_layout_uninit(&standard);
    if (noDefault) {
      // Channels without names: mono is the first two at equal weight.
      std::vector<double> matrix(static_cast<std::size_t>(layout.nb_channels), 0.0);
      // One output row with a weight per input channel: about 0.7071 for the first two, 0 for the
      // others. The matrix has to be set before swr_init.
      matrix[0] = matrix[1] = 1.0 / std::sqrt(2.0);
      if (swr_set_matrix(resampler_, matrix.data(), layout.nb_channels) < 0) {
        throw std::runtime_error("Could not set the resampler's downmix (" + describeFormat(layout, format, rate) + ")");
      }
    }
  }
  if (const int initialised = swr_init(resampler_); initialised < 0) {
    throw std::runtime_error("Could not initialize resampler (" + avErrorText(initialised) + "; " +
                             describeFormat(layout, format, rate) + ")");
  }
  // Remembered only once the resampler is initialised; accumulate compares each frame with these
  // values to notice a format change within the stream.
  if (av_channel_layout_copy(&layout_, &layout) < 0) throw std::runtime_error("Could not copy channel layout");
  inputFormat_ = format;
  inputRate_ = rate;
}

// A frame without a time stamp is placed at runningPosition. computePeaks uses the returned count
// as the packet length when nothing else gives one.
std::int64_t PeaksContext::receiveFrames(std::int64_t runningPosition) {
  std::int64_t received = 0;
  while (avcodec_receive_frame(codecContext(), frame_.get()) == 0) {
    received += frame_->nb_samples;
    const std::int64_t stamp = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
    accumulate(*frame_, stamp != AV_NOPTS_VALUE ? position(stamp) : runningPosition);
    av_frame_unref(frame_.get());
  }
  return received;
}

void PeaksContext::accumulate(const AVFrame& frame, std::int64_t at) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  if (frame.nb_samples < 1 || format < 0 || frame.sample_rate < 1 || frame.nb_samples > std::int64_t{frame.sample_rate} * 10 ||
      channels < 1) {
    return;
  }
  if (av_sample_fmt_is_planar(format)) {
    if (frame.extended_data == nullptr) return;
    for (int c = 0; c < channels; ++c) {
      if (frame.extended_data[c] == nullptr) return;
    }
  } else if (frame.data[0] == nullptr) {
    return;
  }
  if (format != inputFormat_ || frame.sample_rate != inputRate_ || av_channel_layout_compare(&frame.ch_layout, &layout_) != 0) {
    resetResampler(frame.ch_layout, format, frame.sample_rate);
  }
  // Upper bound of the output, including what the resampler still holds: with no delay, 1024
  // samples at 44100 Hz need 1115 at 48000 Hz.
  const std::int64_t room =
      av_rescale_rnd(swr_get_delay(resampler_, inputRate_) + frame.nb_samples, rate_, inputRate_, AV_ROUND_UP);
  if (room < 1 || room > std::int64_t{rate_} * 10) return;
  mono_.resize(static_cast<std::size_t>(room + 64));
  auto* output = reinterpret_cast<std::uint8_t*>(mono_.data());
  const int converted = swr_convert(resampler_, &output, static_cast<int>(room),
                                    const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  // The threshold is checked after the conversion, so that frames below it still run through the
  // resampler and keep its state continuous.
  if (converted < 1 || at < startThreshold_) return;
  // With 1000 bins over 48000 frames, frame 24000 falls in bin 500. Clamping puts audio past the
  // reported duration in the last bin.
  auto binOf = [this](std::int64_t frameAt) { return std::clamp<std::int64_t>(bins_ * frameAt / total_, 0, bins_ - 1); };
  const std::int64_t first = std::clamp<std::int64_t>(at * bins_ / total_, 0, bins_ - 1);
  const std::int64_t last = binOf(at + converted - 1);
  // Bins never decrease with position, so equal ends mean that the whole frame lies in one bin and
  // needs no division per sample.
  if (first == last) {
    double sum = 0;
    for (int i = 0; i < converted; ++i) sum += std::fabs(mono_[static_cast<std::size_t>(i)]);
    sums_[static_cast<std::size_t>(first)] += sum;
    counts_[static_cast<std::size_t>(first)] += static_cast<std::uint64_t>(converted);
    return;
  }
  for (int i = 0; i < converted; ++i) {
    const auto bin = static_cast<std::size_t>(binOf(at + i));
    sums_[bin] += std::fabs(mono_[static_cast<std::size_t>(i)]);
    counts_[bin] += 1;
  }
}

}  // namespace

Peaks computePeaks(const std::string& path, std::uint32_t peakCount, bool sparse, const std::atomic<bool>* cancel) {
  if (peakCount < 1 || peakCount > kMaxPeaks) throw std::runtime_error("peakCount out of range (1..100000)");
  PeaksContext context(path);
  Peaks result;
  AVFormatContext* format = context.formatContext();
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) throw std::runtime_error("Could not find audio stream");
  const AVStream* audio = format->streams[stream];
  const double timeBase = av_q2d(audio->time_base);
  double duration = 0;
  if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0 && timeBase > 0) {
    duration = static_cast<double>(audio->duration) * timeBase;
  } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    duration = static_cast<double>(format->duration) / 1000000.0;
  } else {
    throw std::runtime_error("Could not determine track duration");
  }
  result.duration = duration;
  AVCodecContext* codec = context.codecContext();
  const int rate = codec->sample_rate;
  if (rate < 1) throw std::runtime_error("Invalid source sample rate");
  result.sampleRate = rate;
  const auto total = static_cast<std::int64_t>(duration * rate);
  if (total < 1) throw std::runtime_error("Invalid track duration");

  context.rate_ = rate;
  context.timeBase_ = audio->time_base;
  context.startTime_ = audio->start_time != AV_NOPTS_VALUE ? audio->start_time : 0;
  context.total_ = total;
  context.bins_ = peakCount;
  context.sums_.assign(peakCount, 0.0);
  context.counts_.assign(peakCount, 0);
  context.resetResampler(codec->ch_layout, codec->sample_fmt, codec->sample_rate);
  context.packet_.reset(av_packet_alloc());
  context.frame_.reset(av_frame_alloc());
  if (!context.packet_ || !context.frame_) throw std::runtime_error("Could not allocate packet/frame");

  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
  const bool pcm = descriptor != nullptr && descriptor->name != nullptr && std::strncmp(descriptor->name, "pcm_", 4) == 0;
  // A PCM packet decodes on its own, whereas other codecs may lean on earlier packets and need a
  // longer run after each pause.
  const std::int64_t run = pcm ? 1 : 4;       // packets decoded per cycle
  const std::int64_t warmUp = pcm ? 0 : 2;    // of them, the first only prime the decoder
  const double multiplier = pcm ? 1 : 2;
  std::int64_t skipped = 0;
  std::int64_t cycle = 0;
  std::int64_t packetLength = 0;
  std::int64_t at = 0;
  std::int64_t previous = -1;
  bool decided = !sparse;
  AVPacket* packet = context.packet_.get();
  while (true) {
    if (const int read = av_read_frame(format, packet); read < 0) {
      // A failed read is not the end of the file: peaks of a part would look like a short track.
      if (const int failure = context.readFailure(read); failure != 0) {
        throw std::runtime_error(context.readFailureText(failure));
      }
      break;
    }
    if (cancel != nullptr && cancel->load()) {
      av_packet_unref(packet);
      throw core::Cancelled();
    }
    if (packet->stream_index != stream) {
      av_packet_unref(packet);
      continue;
    }
    std::int64_t length = packetLength;
    if (packet->pts != AV_NOPTS_VALUE) at = context.position(packet->pts);
    if (packet->duration > 0) length = context.length(packet->duration);
    // With no length known yet, the step from the previous packet stands in for it. In full mode
    // previous stays -1 and this never applies.
    if (length <= 0 && previous >= 0 && previous < at) length = at - previous;
    bool decode = true;
    if (skipped >= 1) {
      decode = cycle < run;
      // at is the first skipped packet, and counting resumes warmUp packets after the pause. With
      // 1024-frame packets, skipped 6 and a pause from 5120, decoding resumes at 11264 and
      // counting at 13312.
      if (cycle == run) context.startThreshold_ = at + (warmUp + skipped) * length;
      cycle = (cycle + 1) % (run + skipped);
    }
    std::int64_t received = 0;
    if (decode && avcodec_send_packet(codec, packet) >= 0) received = context.receiveFrames(at);
    if (decided) {
      at += length;
    } else {
      if (length <= 0) length = received;
      // A decoder with delay may return nothing for the first packet; the decision then waits for
      // the next one.
      if (length == 0) {
        previous = at;
        av_packet_unref(packet);
        continue;
      }
      decided = true;
      packetLength = length;
      const double perBin = static_cast<double>(total) / peakCount / static_cast<double>(length);
      const double spread = std::max(std::ceil(0.2 * rate / static_cast<double>(length)), 3.0);
      // Longer tracks have more packets per bin and can leave out more. For 1000 peaks of a
      // compressed track at 44100 Hz with 1024-frame packets, spread is 9: ten minutes give 51.7 /
      // 9 - 4, so 1 packet is skipped per cycle, and one hour reaches the limit of 9. Short tracks
      // give 0 and are decoded whole.
      skipped = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(multiplier * perBin / spread - run)), 0, 9);
      previous = at;
      at += length;
    }
    av_packet_unref(packet);
  }
  // Brings out the frames the decoder still holds; without it the end of the track could be
  // missing from the last bins.
  avcodec_send_packet(codec, nullptr);
  context.receiveFrames(at);

  result.peaks.assign(peakCount, 0.0f);
  for (std::uint32_t i = 0; i < peakCount; ++i) {
    // A bin that got no samples keeps 0, where the division would give NaN.
    if (context.counts_[i] > 0) result.peaks[i] = static_cast<float>(context.sums_[i] / static_cast<double>(context.counts_[i]));
  }
  return result;
}

}  // namespace tessaro::audio_engine::codec
