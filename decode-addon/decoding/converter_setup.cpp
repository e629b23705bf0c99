#include "decode-addon/decoding/converter_setup.h"

#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "decode-addon/decoding/audio_context_exception.h"

namespace {

// Above the highest rate audio is recorded at. A resampler between two rates without a large common
// divisor builds filter tables that grow with the rates: a file that claims hundreds of megahertz
// would take seconds and gigabytes before its first sample.
constexpr int kHighestSampleRate = 768000;

}  // namespace

AVSampleFormat setUpConverter(const AVCodecContext* codecContext, ConverterPtr& converter, int outputSampleRate,
                              ConverterTarget target) {
  if (codecContext->sample_rate > kHighestSampleRate || outputSampleRate > kHighestSampleRate) {
    throw AudioContextException("Could not initialize resampler");
  }
  converter.reset(swr_alloc());
  if (!converter) throw AudioContextException("Could not allocate resampler context");
  AVChannelLayout inputLayout{};
  AVChannelLayout outputLayout{};
  av_channel_layout_copy(&inputLayout, &codecContext->ch_layout);
  av_channel_layout_default(&outputLayout, target.channels > 0 ? target.channels : codecContext->ch_layout.nb_channels);
  // On failure swr_alloc_set_opts2 frees the context itself and clears the pointer.
  SwrContext* raw = converter.release();
  const int result = swr_alloc_set_opts2(&raw, &outputLayout, target.format, outputSampleRate, &inputLayout,
                                         codecContext->sample_fmt, codecContext->sample_rate, 0, nullptr);
  converter.reset(raw);
  av_channel_layout_uninit(&inputLayout);
  av_channel_layout_uninit(&outputLayout);
  if (result < 0) {
    if (!target.reasonInOptionsError) throw AudioContextException("Could not allocate resampler options");
    char text[64] = {};
    av_strerror(result, text, sizeof text);
    throw AudioContextException(std::string("Could not allocate resampler options: ") + text);
  }
  if (swr_init(converter.get()) < 0) throw AudioContextException("Could not initialize resampler");
  return codecContext->sample_fmt;
}

std::int64_t outputCapacity(SwrContext* converter, std::int64_t inputSamples, int inputRate, int outputRate,
                            bool withDelay) {
  std::int64_t capacity = av_rescale_rnd(inputSamples, outputRate, inputRate, AV_ROUND_UP);
  if (withDelay) {
    const std::int64_t delay = swr_get_delay(converter, inputRate);
    if (delay > 0) capacity += av_rescale_rnd(delay, outputRate, inputRate, AV_ROUND_UP);
  }
  return capacity;
}
