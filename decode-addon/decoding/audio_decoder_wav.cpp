/*
 * Pulls decoded frames from a DecodePipeline, resamples them to interleaved 16-bit samples in a
 * scratch buffer and spreads that over one vector per channel. The constructors open the input
 * through AudioBase and then run decode(), which needs the converter and channelCount_ in place
 * before the pipeline starts. The drain callback empties the converter through the same buffer.
 */
#include "decode-addon/decoding/audio_decoder_wav.h"

#include <stdexcept>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "decode-addon/decoding/converter_setup.h"
#include "decode-addon/decoding/decode_pipeline.h"
#include "decode-addon/decoding/frame_samples.h"

AudioDecoderWav::AudioDecoderWav(const std::string& path, int outputSampleRate)
    : AudioBase(path, 0), outputSampleRate_(outputSampleRate) {
  decode();
}

AudioDecoderWav::AudioDecoderWav(const std::vector<std::uint8_t>& bytes, int outputSampleRate)
    : AudioBase(bytes, 0), outputSampleRate_(outputSampleRate) {
  decode();
}

AudioDecoderWav::~AudioDecoderWav() = default;

// count is per channel. Sample i of a channel stands at i * channelCount_ + channel: in stereo,
// sample 3 of channel 1 is element 7. Spare elements behind the converted samples are not read.
void AudioDecoderWav::append(const std::vector<std::int16_t>& interleaved, int count) {
  for (int channel = 0; channel < channelCount_; ++channel) {
    std::vector<std::int16_t>& target = channelData_[static_cast<std::size_t>(channel)];
    const std::size_t start = target.size();
    target.resize(start + static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) target[start + static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(i * channelCount_ + channel)];
  }
}

void AudioDecoderWav::decode() {
  setUpConverter(codecContext(), converter_, outputSampleRate_, {.format = AV_SAMPLE_FMT_S16});
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw std::runtime_error("Could not find audio stream");
  sourceSampleRate_ = codecContext()->sample_rate;
  channelCount_ = codecContext()->ch_layout.nb_channels;
  channelData_.assign(static_cast<std::size_t>(channelCount_), {});
  avcodec_flush_buffers(codecContext());

  const std::int64_t maxOutput = 10LL * outputSampleRate_;
  std::vector<std::int16_t> scratch;
  auto convert = [&](DecodePipeline::DecodedFrame& decoded) {
    const AVFrame* frame = decoded.frame.get();
    const std::int64_t capacity = outputCapacity(converter_.get(), frame->nb_samples, sourceSampleRate_, outputSampleRate_);
    if (capacity < 1 || capacity > maxOutput) return;
    // The converter is told only capacity, so the 64 extra samples per channel stay as slack:
    // stereo with capacity 1000 takes 2128 elements. The packed format needs a single output
    // pointer.
    scratch.resize(static_cast<std::size_t>(channelCount_ * (capacity + 64)));
    auto* output = reinterpret_cast<uint8_t*>(scratch.data());
    const int converted = swr_convert(converter_.get(), &output, static_cast<int>(capacity), framePlanes(frame), frame->nb_samples);
    if (converted >= 0) append(scratch, converted);
  };
  auto drain = [&] {
    for (;;) {
      const std::int64_t delay = swr_get_delay(converter_.get(), sourceSampleRate_);
      if (delay < 1) break;
      // The delay counts source samples, so it is rescaled, rounding up: 16 at 44100 Hz ask for 18
      // at 48000 Hz. A smaller delivery than asked for ends the loop, as the converter has no more
      // to give.
      const std::int64_t wanted = av_rescale_rnd(delay, outputSampleRate_, sourceSampleRate_, AV_ROUND_UP);
      if (wanted < 1 || wanted > maxOutput) break;
      scratch.resize(static_cast<std::size_t>(channelCount_ * (wanted + 64)));
      auto* output = reinterpret_cast<uint8_t*>(scratch.data());
      const int converted = swr_convert(converter_.get(), &output, static_cast<int>(wanted), nullptr, 0);
      if (converted < 1) break;
      append(scratch, converted);
      if (converted < wanted) break;
    }
  };
  DecodePipeline pipeline(formatContext(), codecContext(), streamIndex, {});
  pipeline.run([](const AVPacket&) { return DecodePipeline::PacketAction::Queue; }, convert, drain);
  samplesPerChannel_ = channelData_.empty() ? 0 : static_cast<int>(channelData_.front().size());
}
