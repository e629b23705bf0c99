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
    samples = av_rescale_q(packet.duration, timeBase, AVRational{1, sampleRate});
  }
  const std::int64_t limit = std::int64_t{sampleRate} * 10;
  if (samples < 0) return 0;
  return samples > limit ? limit : samples;
}

FrameHandle silentFrame(const AVCodecContext& codec, std::int64_t samples, std::int64_t pts) {
  if (samples < 1) return nullptr;
  FrameHandle frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = codec.sample_fmt;
  frame->sample_rate = codec.sample_rate;
  frame->nb_samples = static_cast<int>(samples);
  frame->pts = pts;
  if (av_channel_layout_copy(&frame->ch_layout, &codec.ch_layout) < 0) return nullptr;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                         static_cast<AVSampleFormat>(frame->format));
  return frame;
}

}  // namespace tessaro::audio_engine::codec
