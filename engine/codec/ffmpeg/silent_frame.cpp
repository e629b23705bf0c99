/*
 * Builds silence in two steps: refusedPacketSamples works out a bounded length, and the two
 * silentFrame functions pass a length and a format source to one shared builder.
 */
#include "engine/codec/ffmpeg/silent_frame.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace tessaro::audio_engine::codec {

std::int64_t refusedPacketSamples(const AVPacket& packet, AVRational timeBase, int sampleRate,
                                  std::int64_t fallback) noexcept {
  if (sampleRate < 1) return 0;
  std::int64_t samples = fallback;
  if (packet.duration > 0 && timeBase.num > 0 && timeBase.den > 0) {
    // The duration counts in timeBase units and is rescaled to samples, rounded to nearest: 26 at
    // 1/1000 and 44100 Hz gives 1147.
    samples = av_rescale_q(packet.duration, timeBase, AVRational{1, sampleRate});
  }
  const std::int64_t limit = std::int64_t{sampleRate} * 10;
  // A negative fallback ends here as 0, for which no frame is built.
  if (samples < 0) return 0;
  return samples > limit ? limit : samples;
}

namespace {

FrameHandle silence(int format, int rate, const AVChannelLayout& layout, std::int64_t samples, std::int64_t pts) {
  if (samples < 1) return nullptr;
  FrameHandle frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = format;
  frame->sample_rate = rate;
  frame->nb_samples = static_cast<int>(samples);
  frame->pts = pts;
  if (av_channel_layout_copy(&frame->ch_layout, &layout) < 0) return nullptr;
  // Format, sample count and layout must be set before this call, which sizes the buffers from
  // them. On failure the handle frees the frame.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  // New buffers hold undefined bytes, and silence is not zero in every format: unsigned 8-bit
  // samples rest at 0x80.
  av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                         static_cast<AVSampleFormat>(frame->format));
  return frame;
}

}  // namespace

FrameHandle silentFrame(const AVCodecContext& codec, std::int64_t samples, std::int64_t pts) {
  return silence(codec.sample_fmt, codec.sample_rate, codec.ch_layout, samples, pts);
}

FrameHandle silentFrameLike(const AVFrame& frame, std::int64_t samples) {
  return silence(frame.format, frame.sample_rate, frame.ch_layout, samples, AV_NOPTS_VALUE);
}

}  // namespace tessaro::audio_engine::codec
