#pragma once
// Tests on decoded frames shared by every reader of decoded audio.
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "decode-addon/decoding/audio_context_exception.h"

// True when the frame carries sample data for exactly `channels` channels: every plane pointer of a
// planar format, the first data pointer of an interleaved one. A frame of another channel count than
// the stream's (a codec header that claims six channels over mono frames) cannot go through the
// converter made for the stream, which would read past the frame's samples.
inline bool hasSampleData(const AVFrame* frame, int channels) {
  if (frame->ch_layout.nb_channels != channels) return false;
  if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format))) {
    if (frame->extended_data == nullptr) return false;
    for (int channel = 0; channel < channels; ++channel) {
      if (frame->extended_data[channel] == nullptr) return false;
    }
    return true;
  }
  return frame->data[0] != nullptr;
}

// The input planes of a frame for swr_convert.
inline const uint8_t** framePlanes(const AVFrame* frame) {
  return const_cast<const uint8_t**>(
      av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) ? frame->extended_data : frame->data);
}

// The readers' converters are made for the stream's sample format, and a frame in another one (a
// stream whose format changes mid-way, as two streams written one after the other can) would be
// misread: such a stream is refused with this text rather than decoded wrong.
inline std::string sampleFormatChangeText(int streamFormat, int frameFormat) {
  const auto name = [](int format) {
    const char* text = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return std::string(text != nullptr ? text : "unknown");
  };
  return "The audio's sample format changes within the stream (" + name(streamFormat) + ", then " +
         name(frameFormat) + ")";
}

// Throws AudioContextException with sampleFormatChangeText when the frame is not in the stream's format.
inline void requireStreamFormat(const AVFrame* frame, int streamFormat) {
  if (frame->format != streamFormat) throw AudioContextException(sampleFormatChangeText(streamFormat, frame->format));
}
