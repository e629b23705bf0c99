#include "engine/codec/pcm/converted_pcm.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/decoding/finite_samples.h"
#include "engine/codec/frames/resampled_counts.h"

namespace tessaro::audio_engine::codec {

ConvertedPcm::ConvertedPcm(const SourceFile& source, int outputRate) : AudioBase(source, 1), outputRate_(outputRate) {
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) throw std::runtime_error("Could not allocate packet/frame");
}

std::unique_ptr<ConvertedPcm> ConvertedPcm::open(const SourceFile& source, int outputRate, std::string* reason) {
  const auto refuse = [reason](const char* why) {
    if (reason != nullptr) *reason = why;
    return std::unique_ptr<ConvertedPcm>();
  };
  std::unique_ptr<ConvertedPcm> pcm(new ConvertedPcm(source, outputRate));
  pcm->stream_ = pcm->bestAudioStream();
  if (pcm->stream_ < 0 || !pcm->isPcm()) return refuse("not PCM");
  const AVCodecContext& codec = *pcm->codecContext();
  pcm->inputRate_ = codec.sample_rate;
  pcm->channels_ = codec.ch_layout.nb_channels;
  if (pcm->channels_ < 1) return refuse("no audio channels");
  if (pcm->inputRate_ == outputRate) return refuse("at that rate already");
  if (pcm->inputRate_ < kLowestRate || outputRate < 1) return refuse("a rate below 8000 Hz");
  const std::int64_t divisor = std::gcd(pcm->inputRate_, outputRate);
  pcm->period_ = pcm->inputRate_ / divisor;
  pcm->framesPerPeriod_ = outputRate / divisor;
  if (pcm->period_ > ResampledCounts::kLongestPeriod) return refuse("a period of more than 65536 samples");
  const double seconds = durationSeconds(*pcm->formatContext(), pcm->stream_);
  if (!(seconds > 0)) return refuse("no duration");
  if (seconds > static_cast<double>(AudioDecoder::kCapSeconds)) return refuse("longer than a decode goes");
  pcm->warmUp_ = filledAfter(pcm->inputRate_, outputRate);

  // The conversion's length: its end converted from a multiple of the period before it. A file
  // that does not reach as far as its header says, or reaches much further, is left to a decode
  // from the start.
  const auto estimated = static_cast<std::int64_t>(std::llround(seconds * pcm->inputRate_));
  const std::int64_t from = std::max<std::int64_t>(estimated - pcm->warmUp_ - pcm->period_, 0) / pcm->period_ *
                            pcm->period_;
  const std::int64_t expected = estimated - from;
  std::int64_t read = 0;
  std::int64_t endFrames = 0;
  try {
    const std::int64_t slack = pcm->inputRate_;
    const auto wanted = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(expected + slack) * outputRate / pcm->inputRate_));
    std::vector<std::vector<float>> end = pcm->convertFrom(from, 0, wanted, read);
    endFrames = static_cast<std::int64_t>(end[0].size());
    if (endFrames >= wanted) return refuse("its audio goes on past its length");
  } catch (const std::runtime_error&) {
    return refuse("not read from every sample");
  }
  if (from > 0 && read < pcm->warmUp_) return refuse("its audio ends before its length");
  pcm->frames_ = from / pcm->period_ * pcm->framesPerPeriod_ + endFrames;
  return pcm;
}

std::vector<std::vector<float>> ConvertedPcm::convert(std::int64_t first, std::int64_t count) {
  first = std::max<std::int64_t>(first, 0);
  count = std::min(count, frames_ - first);
  if (count <= 0) return std::vector<std::vector<float>>(static_cast<std::size_t>(channels_));
  // The input sample at the window's first frame, less the warm-up, down to a multiple of the period.
  const std::int64_t at = first / framesPerPeriod_ * period_ + first % framesPerPeriod_ * period_ / framesPerPeriod_;
  const std::int64_t from = std::max<std::int64_t>(at - warmUp_, 0) / period_ * period_;
  std::int64_t read = 0;
  return convertFrom(from, first - from / period_ * framesPerPeriod_, count, read);
}

std::vector<std::vector<float>> ConvertedPcm::convertFrom(std::int64_t from, std::int64_t skipped,
                                                          std::int64_t wanted, std::int64_t& read) {
  AVFormatContext* format = formatContext();
  AVCodecContext* codec = codecContext();
  const AVRational timeBase = format->streams[stream_]->time_base;
  if (av_seek_frame(format, stream_, av_rescale_q(from, AVRational{1, inputRate_}, timeBase), AVSEEK_FLAG_BACKWARD) <
      0) {
    throw std::runtime_error("Could not seek to sample " + std::to_string(from));
  }
  avcodec_flush_buffers(codec);
  SwrHandle resampler(makeResampler(outputRate_));
  std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels_));
  std::int64_t given = 0;
  const auto full = [&] { return static_cast<std::int64_t>(planes[0].size()) >= wanted; };
  // Keeps the converted frames from the `skipped`-th on, up to `wanted`.
  const auto keep = [&](int converted) {
    const std::int64_t begin = std::clamp<std::int64_t>(skipped - given, 0, converted);
    const std::int64_t end = std::min<std::int64_t>(converted, begin + wanted - static_cast<std::int64_t>(planes[0].size()));
    for (int channel = 0; channel < channels_; ++channel) {
      std::vector<float>& plane = planes[static_cast<std::size_t>(channel)];
      for (std::int64_t i = begin; i < end; ++i) plane.push_back(scratch_[static_cast<std::size_t>(i * channels_ + channel)]);
    }
    given += converted;
  };
  const auto bytesPerSample = static_cast<std::size_t>(av_get_bytes_per_sample(codec->sample_fmt));
  const bool planar = av_sample_fmt_is_planar(codec->sample_fmt) != 0;
  std::vector<const std::uint8_t*> input(static_cast<std::size_t>(planar ? channels_ : 1));
  std::int64_t next = from;
  bool flushed = false;
  while (!full()) {
    av_frame_unref(frame_.get());
    const int received = avcodec_receive_frame(codec, frame_.get());
    if (received == AVERROR_EOF) break;
    if (received != 0) {
      if (flushed) break;
      const int got = av_read_frame(format, packet_.get());
      if (got < 0) {
        if (const int failure = readFailure(got); failure != 0) throw std::runtime_error(readFailureText(failure));
        avcodec_send_packet(codec, nullptr);
        flushed = true;
        continue;
      }
      const int sent = packet_->stream_index == stream_ ? avcodec_send_packet(codec, packet_.get()) : 0;
      av_packet_unref(packet_.get());
      if (sent < 0) throw std::runtime_error("Could not decode a packet of " + source());
      continue;
    }
    if (!takesFrame(*frame_, channels_)) continue;
    // Sample for sample: every frame where the last one ended, the first at or before `from`.
    const std::int64_t sample =
        frame_->pts == AV_NOPTS_VALUE ? -1 : av_rescale_q(frame_->pts, timeBase, AVRational{1, inputRate_});
    if (sample < 0 || sample > next || (next > from && sample != next)) {
      throw std::runtime_error("Could not read " + source() + " from sample " + std::to_string(next));
    }
    const std::int64_t offset = next - sample;
    if (offset >= frame_->nb_samples) continue;
    const auto samples = static_cast<int>(frame_->nb_samples - offset);
    for (std::size_t plane = 0; plane < input.size(); ++plane) {
      const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channels_);
      input[plane] = frame_->extended_data[plane] + static_cast<std::size_t>(offset) * stride * bytesPerSample;
    }
    const int room = swr_get_out_samples(resampler.get(), samples);
    if (room < 0) throw std::runtime_error("Could not convert " + source());
    scratch_.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(channels_));
    auto* output = reinterpret_cast<std::uint8_t*>(scratch_.data());
    const int converted = swr_convert(resampler.get(), &output, room, input.data(), samples);
    if (converted < 0) throw std::runtime_error("Could not convert " + source());
    keep(converted);
    read += samples;
    next = sample + frame_->nb_samples;
  }
  refuseFormatChange();
  while (!full()) {
    const int room = swr_get_out_samples(resampler.get(), 0);
    if (room <= 0) break;
    scratch_.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(channels_));
    auto* output = reinterpret_cast<std::uint8_t*>(scratch_.data());
    const int converted = swr_convert(resampler.get(), &output, room, nullptr, 0);
    if (converted <= 0) break;
    keep(converted);
  }
  for (std::vector<float>& plane : planes) nonFinite_ += zeroNonFinite(plane.data(), plane.size());
  return planes;
}

}  // namespace tessaro::audio_engine::codec
