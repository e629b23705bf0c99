/*
 * Turns a complete audio file in memory into float samples per channel. decodeMemory opens the
 * bytes as a media input, picks the best audio stream and sends its packets to a single-threaded
 * decoder. After each packet drainDecoder takes out the finished frames, and appendDecodedFrame
 * converts them and adds them to the channel vectors. The result is returned only after the
 * decoder has been flushed, so an error thrown on the way yields no partial audio.
 */
#include "engine/codec/decoding/memory_decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/media-input/media_input.h"
#include "common/media-input/media_input_error.h"
#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/codec/ffmpeg/av_handles.h"
#include "engine/codec/ffmpeg/memory_cursor.h"

namespace tessaro::audio_engine::codec {
namespace {

constexpr int kIoBufferSize = 32768;
// 1/32768, which maps 16-bit samples to -1.0 up to just under 1.0: -16384 becomes -0.5.
constexpr float kScale16 = 0.000030517578125f;

// Code 0 means that there is no FFmpeg error to describe, and the text then stands alone.
[[noreturn]] void throwAvError(const std::string& text, int code) {
  if (code == 0) throw std::runtime_error(text);
  throw std::runtime_error(text + ": " + avErrorText(code));
}

void appendDecodedFrame(const AVFrame& frame, std::vector<std::vector<float>>& channels) {
  const int count = frame.ch_layout.nb_channels;
  const int samples = frame.nb_samples;
  // The first frame fixes the channel count. A later frame with another count is refused, since
  // the vectors would no longer line up.
  if (channels.empty()) channels.resize(static_cast<std::size_t>(count));
  if (static_cast<int>(channels.size()) != count) throwAvError("the channel count changed while decoding", 0);
  const auto format = static_cast<AVSampleFormat>(frame.format);
  if (format != AV_SAMPLE_FMT_S16 && format != AV_SAMPLE_FMT_FLT && format != AV_SAMPLE_FMT_S16P &&
      format != AV_SAMPLE_FMT_FLTP) {
    throwAvError("unsupported sample format", 0);
  }
  for (int channel = 0; channel < count; ++channel) {
    std::vector<float>& out = channels[static_cast<std::size_t>(channel)];
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(samples));
    float* target = out.data() + start;
    switch (format) {
      case AV_SAMPLE_FMT_S16: {
        const auto* in = reinterpret_cast<const std::int16_t*>(frame.data[0]);
        // Interleaved samples of one channel sit count apart: in stereo, sample 3 of channel 1 is
        // in[7].
        for (int j = 0; j < samples; ++j) target[j] = static_cast<float>(in[j * count + channel]) * kScale16;
        break;
      }
      case AV_SAMPLE_FMT_FLT: {
        const auto* in = reinterpret_cast<const float*>(frame.data[0]);
        for (int j = 0; j < samples; ++j) target[j] = in[j * count + channel];
        break;
      }
      case AV_SAMPLE_FMT_S16P: {
        // Planar formats have one plane per channel; extended_data reaches all of them, while data
        // holds only the first eight.
        const auto* in = reinterpret_cast<const std::int16_t*>(frame.extended_data[channel]);
        for (int j = 0; j < samples; ++j) target[j] = static_cast<float>(in[j]) * kScale16;
        break;
      }
      default:
        std::memcpy(target, frame.extended_data[channel], static_cast<std::size_t>(samples) * sizeof(float));
        break;
    }
  }
}

// One packet can give several frames or none. EAGAIN means the decoder wants another packet, and
// EOF comes once it has been flushed; both are normal ends here.
void drainDecoder(AVCodecContext* decoder, AVFrame* frame, std::vector<std::vector<float>>& channels) {
  while (true) {
    const int received = avcodec_receive_frame(decoder, frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    if (received < 0) throwAvError("cannot decode", received);
    appendDecodedFrame(*frame, channels);
    av_frame_unref(frame);
  }
}

}  // namespace

MemoryAudio decodeMemory(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throwAvError("no audio bytes", 0);
  media::MediaInputOptions options;
  options.ioBufferSize = kIoBufferSize;
  std::optional<media::MediaInput> input;
  try {
    input.emplace(media::MediaInput::openSource(
        std::make_unique<MemoryCursor>(bytes.data(), static_cast<std::int64_t>(bytes.size())), options));
  } catch (const media::MediaInputError& error) {
    if (error.stage() != media::MediaInputError::Stage::Open) throwAvError("out of memory", 0);
    throwAvError("cannot open the audio", error.code());
  }
  AVFormatContext* context = input->context();
  if (const int found = avformat_find_stream_info(context, nullptr); found < 0) {
    throwAvError("cannot read the stream info", found);
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0) throwAvError("no audio stream", stream);
  CodecContextHandle decoder(avcodec_alloc_context3(codec));
  if (!decoder) throwAvError("out of memory", 0);
  if (const int copied = avcodec_parameters_to_context(decoder.get(), context->streams[stream]->codecpar); copied < 0) {
    throwAvError("cannot set up the decoder", copied);
  }
  decoder->thread_count = 1;
  // The stream parameters carry no time base, so the decoder must be told the unit of the packets'
  // time stamps.
  decoder->pkt_timebase = context->streams[stream]->time_base;
  if (const int opened = avcodec_open2(decoder.get(), codec, nullptr); opened < 0) {
    throwAvError("cannot open the decoder", opened);
  }
  MemoryAudio result;
  result.rate = decoder->sample_rate;
  PacketHandle packet(av_packet_alloc());
  FrameHandle frame(av_frame_alloc());
  if (!packet || !frame) throwAvError("out of memory", 0);
  // The bytes cannot fail to read, so whatever ends av_read_frame ends the data.
  while (av_read_frame(context, packet.get()) >= 0) {
    if (packet->stream_index != stream) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder.get(), packet.get());
    // The decoder keeps its own reference to the data it accepts, so the packet can be released
    // before sent is checked, which covers the throwing path too.
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) throwAvError("cannot decode", sent);
    drainDecoder(decoder.get(), frame.get(), result.channels);
  }
  // Decoders with delay hold back their last frames until a null packet announces the end.
  avcodec_send_packet(decoder.get(), nullptr);
  drainDecoder(decoder.get(), frame.get(), result.channels);
  // The first frame creates the vectors, so none here means that no audio came out of the decoder.
  if (result.channels.empty()) throwAvError("no audio decoded", 0);
  return result;
}

}  // namespace tessaro::audio_engine::codec
