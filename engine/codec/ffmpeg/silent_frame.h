#pragma once
// What stands in for a packet that the decoder refuses: silence of the packet's length, so that
// the audio after it stays at its time instead of drifting early.
#include <cstdint>

#include "engine/codec/ffmpeg/av_handles.h"

namespace tessaro::audio_engine::codec {

// Samples per channel that the packet stands for at the codec's rate: its duration when it has
// one, else the fallback (the length of the last decoded frame). Never more than 10 seconds.
std::int64_t refusedPacketSamples(const AVPacket& packet, AVRational timeBase, int sampleRate,
                                  std::int64_t fallback) noexcept;

// A frame of digital silence in the decoder's sample format, layout and rate, stamped with pts;
// null when samples is below 1 or it cannot be allocated.
FrameHandle silentFrame(const AVCodecContext& codec, std::int64_t samples, std::int64_t pts);
// The same in the frame's sample format, layout and rate.
FrameHandle silentFrameLike(const AVFrame& frame, std::int64_t samples);

}  // namespace tessaro::audio_engine::codec
