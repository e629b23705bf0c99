/*
 * Decodes a whole input once to build its frame table. build() sends each decoded frame through
 * the resampler, keeps only the sample counts and discards the audio. When the rates differ, a
 * SampleHistory follows along and supplies the seek points. Samples that come out late, from
 * flushed frames or from the resampler's remainder, are credited to the last frame, so the totals
 * are summed only after the pipeline has finished.
 */
#include "decode-addon/probing/audio_information.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "decode-addon/decoding/converter_setup.h"
#include "decode-addon/decoding/decode_pipeline.h"
#include "decode-addon/decoding/frame_samples.h"

namespace {

// The last input samples of every channel, kept in the decoder's own format.
class SampleHistory {
 public:
  SampleHistory(int channels, AVSampleFormat format)
      : channels_(channels), bytesPerSample_(av_get_bytes_per_sample(format)), planar_(av_sample_fmt_is_planar(format)),
        channelBytes_(static_cast<std::size_t>(channels)) {}

  // Copies the history as it stands, so later append() calls do not change a stored point.
  SeekPoint seekPoint(std::int64_t inputSamplesBefore) const {
    return {channelBytes_, samples_, inputSamplesBefore};
  }

  void append(const AVFrame* frame) {
    const int count = frame->nb_samples;
    for (int channel = 0; channel < channels_; ++channel) {
      std::vector<std::uint8_t>& bytes = channelBytes_[static_cast<std::size_t>(channel)];
      const std::size_t start = bytes.size();
      bytes.resize(start + static_cast<std::size_t>(count * bytesPerSample_));
      if (planar_) {
        std::memcpy(bytes.data() + start, frame->extended_data[channel], static_cast<std::size_t>(count * bytesPerSample_));
      } else {
        // Interleaved samples are pulled apart by channel. For 16-bit stereo, channel 1 starts at
        // byte 2 and moves on 4 bytes per sample.
        const std::uint8_t* source = frame->data[0] + channel * bytesPerSample_;
        for (int i = 0; i < count; ++i) {
          std::memcpy(bytes.data() + start + static_cast<std::size_t>(i * bytesPerSample_),
                      source + static_cast<std::size_t>(i * channels_ * bytesPerSample_), static_cast<std::size_t>(bytesPerSample_));
        }
      }
      const std::size_t keep = static_cast<std::size_t>(AudioInformation::kHistorySamples * bytesPerSample_);
      // Only the newest 64 samples stay. After two frames of 40 samples, the last 24 of the first
      // and all 40 of the second remain.
      if (bytes.size() > keep) bytes.erase(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(keep));
    }
    samples_ = channelBytes_.empty() ? 0 : static_cast<std::int32_t>(channelBytes_[0].size() / static_cast<std::size_t>(bytesPerSample_));
  }

 private:
  int channels_;
  int bytesPerSample_;
  bool planar_;
  std::vector<std::vector<std::uint8_t>> channelBytes_;
  std::int32_t samples_ = 0;
};

}  // namespace

AudioInformation::AudioInformation(const std::string& path, int sampleRate) : AudioBase(path, 1), outputSampleRate_(sampleRate) {
  build();
}

AudioInformation::AudioInformation(const std::vector<std::uint8_t>& bytes, int sampleRate)
    : AudioBase(bytes, 1), outputSampleRate_(sampleRate) {
  build();
}

// upper_bound finds the first key above the index, so the entry before it is the match or its
// nearest predecessor. With keys 2, 3 and 7, index 5 gives 3, 7 gives 7 and 1 gives null. The
// pointer leads into the map and lives as long as this object.
const SeekPoint* AudioInformation::findSeekPoint(std::int32_t frameIndex) const {
  auto after = seekPoints_.upper_bound(frameIndex);
  if (after == seekPoints_.begin()) return nullptr;
  return &std::prev(after)->second;
}

void AudioInformation::build() {
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw std::runtime_error("Could not find audio stream");
  const AVStream* stream = formatContext()->streams[streamIndex];
  codec_ = CodecInfo::of(stream);
  channels_ = codec_.channels;

  AVCodecContext* codec = codecContext();
  ConverterPtr converter;
  setUpConverter(codec, converter, outputSampleRate_);
  const int inRate = codec->sample_rate;
  const int outRate = outputSampleRate_;
  // The decoder's own count sizes the buffers; channels_ holds the one from the stream parameters.
  const int decoderChannels = codec->ch_layout.nb_channels;
  SampleHistory history(decoderChannels, codec->sample_fmt);
  std::int64_t inputSamples = 0;
  std::vector<float> output;

  auto index = [&](DecodePipeline::DecodedFrame& decoded) {
    const AVFrame* frame = decoded.frame.get();
    FrameEntry entry;
    // Equals the position the entry will get in frames_, since each frame that is not flushed is
    // pushed below.
    entry.index = static_cast<std::int32_t>(frames_.size());
    entry.seekable = frame->pts != AV_NOPTS_VALUE;
    if (inRate != outRate && !decoded.flushed) {
      // Taken before append(), so the history ends just before this frame. With frames of 1152
      // samples, frame 2 is stored with 2304 samples before it.
      if (entry.seekable) seekPoints_[entry.index] = history.seekPoint(inputSamples);
      history.append(frame);
      inputSamples += frame->nb_samples;
    }
    int converted = 0;
    const std::int64_t capacity = outputCapacity(converter.get(), frame->nb_samples, inRate, outRate);
    // At most ten seconds of output are converted per frame, 480000 samples at 48000 Hz. A frame
    // outside the limits is still listed, with 0 samples.
    if (capacity >= 1 && capacity <= 10LL * outRate) {
      output.resize(static_cast<std::size_t>(capacity * decoderChannels));
      auto* target = reinterpret_cast<uint8_t*>(output.data());
      // A negative error code from swr_convert counts as no samples.
      converted = std::max(0, swr_convert(converter.get(), &target, static_cast<int>(capacity), framePlanes(frame), frame->nb_samples));
    }
    if (decoded.flushed) {
      // A flushed frame gets no entry of its own; its samples lengthen the last one, if there is
      // one.
      if (!frames_.empty()) frames_.back().samples += converted;
      return;
    }
    entry.byteOffset = decoded.packetPosition;
    entry.byteLength = decoded.packetSize;
    entry.samples = converted;
    entry.actualSamples = frame->nb_samples;
    entry.pts = frame->pts;
    frames_.push_back(entry);
  };

  auto drain = [&] {
    for (;;) {
      // The delay is measured in input samples and rounded up to output samples: 32 at 44100 Hz
      // become 35 at 48000 Hz.
      const std::int64_t delay = swr_get_delay(converter.get(), inRate);
      if (delay <= 0) break;
      const std::int64_t capacity = av_rescale_rnd(delay, outRate, inRate, AV_ROUND_UP);
      if (capacity < 1 || capacity > 10LL * outRate) break;
      output.resize(static_cast<std::size_t>(capacity * decoderChannels));
      auto* target = reinterpret_cast<uint8_t*>(output.data());
      // Null input tells the resampler to give out what it still holds.
      const int converted = swr_convert(converter.get(), &target, static_cast<int>(capacity), nullptr, 0);
      if (converted < 1) break;
      if (!frames_.empty()) frames_.back().samples += converted;
      // Less than was asked for means that nothing is left.
      if (converted < capacity) break;
    }
  };

  DecodePipeline pipeline(formatContext(), codec, streamIndex, {});
  pipeline.run([](const AVPacket&) { return DecodePipeline::PacketAction::Queue; }, index, drain);

  for (const FrameEntry& entry : frames_) totalSamples_ += entry.samples;
  duration_ = double(totalSamples_) / double(outputSampleRate_);
  // Comes last because the steps above work through the open format and codec contexts.
  close();
}
