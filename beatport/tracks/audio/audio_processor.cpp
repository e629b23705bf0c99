#include "beatport/tracks/audio/audio_processor.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "beatport/tracks/audio/stream_decoding.h"
#include "engine/codec/ffmpeg/av_handles.h"

namespace {

using tessaro::audio_engine::codec::FrameHandle;
using tessaro::audio_engine::codec::PacketHandle;

std::mutex audioDecodeLock;

struct PacketAndFrame {
  PacketHandle packet{av_packet_alloc()};
  FrameHandle frame{av_frame_alloc()};

  PacketAndFrame() {
    if (!packet || !frame) throw std::runtime_error("Error allocating packet/frame");
  }
};

template <typename Sample>
float scaled(Sample value);
template <>
float scaled(std::uint8_t value) { return static_cast<float>((static_cast<int>(value) - 128) * 0.0078125); }
template <>
float scaled(std::int16_t value) { return static_cast<float>(value * (1.0 / 32768.0)); }
template <>
float scaled(std::int32_t value) { return static_cast<float>(value * (1.0 / 2147483648.0)); }
template <>
float scaled(float value) { return value; }

// Appends positions [from, to) of a frame's first channels to the result's channels.
template <typename Sample>
void appendSamples(const AVFrame& frame, bool planar, int frameChannels, int from, int to,
                   std::vector<std::vector<float>>& channels) {
  const int copied = std::min<int>(frameChannels, static_cast<int>(channels.size()));
  for (int c = 0; c < copied; ++c) {
    std::vector<float>& target = channels[static_cast<std::size_t>(c)];
    if (planar) {
      const auto* plane = reinterpret_cast<const Sample*>(frame.extended_data[c]);
      for (int i = from; i < to; ++i) target.push_back(scaled(plane[i]));
    } else {
      const auto* samples = reinterpret_cast<const Sample*>(frame.extended_data[0]);
      for (int i = from; i < to; ++i) target.push_back(scaled(samples[i * frameChannels + c]));
    }
  }
  // A frame with fewer channels than decoding began with keeps the channels aligned in time.
  for (std::size_t c = static_cast<std::size_t>(std::max(copied, 0)); c < channels.size(); ++c) {
    channels[c].insert(channels[c].end(), static_cast<std::size_t>(to - from), 0.0F);
  }
}

}  // namespace

TrackAudioInformation AudioProcessor::readInformation() {
  const std::lock_guard<std::mutex> decoding(audioDecodeLock);
  const int stream = requireAudioStream();
  AVCodecContext* decoder = decoderContext();
  TrackAudioInformation information;
  information.sampleRate = decoder->sample_rate;
  information.channels = decoder->ch_layout.nb_channels;
  information.bitRate = decoder->bit_rate;
  PacketAndFrame work;
  StreamDecodingRules rules;
  rules.maxReads = kMaxPacketReads;
  // The frame carries its own packet's position and size, also for frames that a frame-threaded
  // decoder gives back later or that the drain at the end releases.
  decodeStream(formatContext(), decoder, stream, work.packet.get(), work.frame.get(), rules, [&](AVFrame& frame) {
    TrackAudioFrame entry;
    entry.byteOffset = static_cast<std::int32_t>(frame.pkt_pos);
    entry.byteLength = std::max(frame.pkt_size, 0);
    entry.samples = frame.nb_samples;
    entry.frameIx = static_cast<std::int32_t>(information.frames.size());
    if (!information.frames.empty() && entry.byteOffset >= 0) {
      const TrackAudioFrame& last = information.frames.back();
      if (last.byteOffset == entry.byteOffset && last.byteLength == entry.byteLength) entry.frameIx = last.frameIx;
    }
    information.frames.push_back(entry);
    information.totalSamples += frame.nb_samples;
    return true;
  });
  return information;
}

std::vector<std::vector<float>> AudioProcessor::getSamples(std::int32_t start, std::int32_t length) {
  const std::lock_guard<std::mutex> decoding(audioDecodeLock);
  if (start < 0 || length < 1) throw std::runtime_error("Invalid start or length");
  const int stream = requireAudioStream();
  AVCodecContext* decoder = decoderContext();
  std::vector<std::vector<float>> channels(static_cast<std::size_t>(std::max(decoder->ch_layout.nb_channels, 0)));
  // Room for the window, but no more than a few minutes of stereo ahead over all channels: a window
  // far longer than the track, or a header that claims hundreds of channels, must not reserve
  // gigabytes it will never fill.
  constexpr std::size_t kLargestReserve = std::size_t{1} << 24;
  const std::size_t reserved =
      std::min(static_cast<std::size_t>(length), kLargestReserve / std::max<std::size_t>(channels.size(), 1));
  for (auto& channel : channels) channel.reserve(reserved);
  PacketAndFrame work;
  const std::int64_t end = static_cast<std::int64_t>(start) + length;
  std::int64_t position = 0;
  StreamDecodingRules rules;
  rules.stopOnRefusedPacket = true;
  rules.throwOnDecodingError = true;
  decodeStream(formatContext(), decoder, stream, work.packet.get(), work.frame.get(), rules, [&](AVFrame& frame) {
    const int count = frame.nb_samples;
    if (count <= 0) return true;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int frameChannels = frame.ch_layout.nb_channels;
    const int from = static_cast<int>(std::clamp<std::int64_t>(start - position, 0, count));
    const int to = static_cast<int>(std::clamp<std::int64_t>(end - position, 0, count));
    if (from < to) {
      switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: appendSamples<std::uint8_t>(frame, planar, frameChannels, from, to, channels); break;
        case AV_SAMPLE_FMT_S16: appendSamples<std::int16_t>(frame, planar, frameChannels, from, to, channels); break;
        case AV_SAMPLE_FMT_S32: appendSamples<std::int32_t>(frame, planar, frameChannels, from, to, channels); break;
        case AV_SAMPLE_FMT_FLT: appendSamples<float>(frame, planar, frameChannels, from, to, channels); break;
        default: throw std::runtime_error("Unsupported sample format");
      }
    }
    position += count;
    return position < end;
  });
  return channels;
}
