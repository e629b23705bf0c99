#pragma once
// Setting up libswresample for the decoders: the decoder's layout, format and rate in, the default
// layout for the same channel count, a packed format and the output rate out.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include "decode-addon/decoding/ffmpeg_ptr.h"

struct ConverterTarget {
  AVSampleFormat format = AV_SAMPLE_FMT_FLT;
  int channels = 0;  // 0: the decoder's channel count
  bool reasonInOptionsError = true;
};

// Replaces `converter` with one from the codec context to the target's format and the default layout
// of its channel count at `outputSampleRate`, and returns the sample format it reads (a decoder may
// change its context's as it decodes). Throws AudioContextException: "Could not allocate resampler
// context", "Could not allocate resampler options" (followed by ": " and FFmpeg's text when the
// target asks for the reason), "Could not initialize resampler".
AVSampleFormat setUpConverter(const AVCodecContext* codecContext, ConverterPtr& converter, int outputSampleRate,
                              ConverterTarget target = {});

// Output samples per channel that converting `inputSamples` may produce: the input rescaled upwards,
// plus the converter's own delay rescaled upwards when it is positive and `withDelay` is set.
std::int64_t outputCapacity(SwrContext* converter, std::int64_t inputSamples, int inputRate, int outputRate,
                            bool withDelay = true);
