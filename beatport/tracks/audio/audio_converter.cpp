#include "beatport/tracks/audio/audio_converter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "beatport/tracks/audio/stream_decoding.h"
#include "engine/codec/ffmpeg/av_handles.h"

namespace {

using tessaro::audio_engine::codec::CodecContextHandle;
using tessaro::audio_engine::codec::FrameHandle;
using tessaro::audio_engine::codec::PacketHandle;
using tessaro::audio_engine::codec::SwrHandle;

// Room left under the signed 32-bit length for the WAV muxer's header chunks.
constexpr std::int64_t kLargestWavData = std::numeric_limits<std::int32_t>::max() - 65536;

// The WAV muxer over a growing memory buffer; frees what it made unless the buffer was handed over.
class WavOutput {
 public:
  explicit WavOutput(const AVCodecContext& encoder) {
    if (avformat_alloc_output_context2(&context_, nullptr, "wav", nullptr) < 0 || context_ == nullptr) {
      throw std::runtime_error("Error creating output format context");
    }
    stream_ = avformat_new_stream(context_, nullptr);
    if (stream_ == nullptr) throw std::runtime_error("Error creating output stream");
    if (avcodec_parameters_from_context(stream_->codecpar, &encoder) < 0) {
      throw std::runtime_error("Error setting output stream parameters");
    }
    stream_->time_base = encoder.time_base;
    if (avio_open_dyn_buf(&context_->pb) < 0) throw std::runtime_error("Error opening dynamic buffer");
    if (avformat_write_header(context_, nullptr) < 0) throw std::runtime_error("Error writing header");
  }

  ~WavOutput() {
    if (context_ == nullptr) return;
    if (context_->pb != nullptr) {
      std::uint8_t* data = nullptr;
      avio_close_dyn_buf(context_->pb, &data);
      av_free(data);
    }
    avformat_free_context(context_);
  }

  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;

  AVStream* stream() const noexcept { return stream_; }
  AVFormatContext* context() const noexcept { return context_; }

  // Takes FFmpeg's buffer; its size is negative when it could not be finished.
  int takeBuffer(std::uint8_t*& data) {
    const int size = avio_close_dyn_buf(context_->pb, &data);
    context_->pb = nullptr;
    return size;
  }

 private:
  AVFormatContext* context_ = nullptr;
  AVStream* stream_ = nullptr;
};

// A layout that names no channels (a WAV file without a channel mask) becomes the usual layout of
// its channel count, which the encoder and the WAV muxer need.
void nameChannels(AVChannelLayout& layout) {
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return;
  const int count = layout.nb_channels;
  av_channel_layout_uninit(&layout);
  av_channel_layout_default(&layout, count);
}

CodecContextHandle openEncoder(const AVCodecContext& decoder) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  if (codec == nullptr) throw std::runtime_error("Encoder not found");
  CodecContextHandle encoder(avcodec_alloc_context3(codec));
  if (!encoder) throw std::runtime_error("Memory allocation error");
  if (av_channel_layout_copy(&encoder->ch_layout, &decoder.ch_layout) < 0) {
    throw std::runtime_error("Could not copy channel layout");
  }
  nameChannels(encoder->ch_layout);
  encoder->sample_rate = decoder.sample_rate;
  encoder->sample_fmt = AV_SAMPLE_FMT_S16;
  encoder->bit_rate = static_cast<std::int64_t>(decoder.ch_layout.nb_channels) * decoder.sample_rate * 16;
  encoder->time_base = AVRational{1, decoder.sample_rate > 0 ? decoder.sample_rate : 1};
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) throw std::runtime_error("Error opening the encoder");
  return encoder;
}

}  // namespace

std::int32_t AudioConverter::convert(std::uint8_t*& bytes, std::int32_t& size) {
  bytes = nullptr;
  size = 0;
  const int stream = requireAudioStream();
  AVCodecContext* decoder = decoderContext();
  const CodecContextHandle encoder = openEncoder(*decoder);
  WavOutput output(*encoder);

  SwrContext* made = nullptr;
  if (swr_alloc_set_opts2(&made, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate, &encoder->ch_layout,
                          decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0) {
    throw std::runtime_error("Error initializing resampler");
  }
  const SwrHandle resampler(made);
  if (swr_init(resampler.get()) < 0) throw std::runtime_error("Error initializing resampler");

  const PacketHandle input(av_packet_alloc());
  const PacketHandle encoded(av_packet_alloc());
  const FrameHandle decoded(av_frame_alloc());
  if (!input || !encoded || !decoded) throw std::runtime_error("Error allocating packet/frame");

  // Output time stamps count the samples written, so that they rise whatever the input's say.
  std::int64_t samplesWritten = 0;
  std::int64_t dataBytes = 0;
  bool failed = false;
  const auto writePackets = [&]() -> bool {
    while (true) {
      const int received = avcodec_receive_packet(encoder.get(), encoded.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) return false;
      dataBytes += encoded->size;
      av_packet_rescale_ts(encoded.get(), encoder->time_base, output.stream()->time_base);
      encoded->stream_index = output.stream()->index;
      const int written = av_interleaved_write_frame(output.context(), encoded.get());
      av_packet_unref(encoded.get());
      if (written < 0 || dataBytes > kLargestWavData) return false;
    }
  };

  decodeStream(formatContext(), decoder, stream, input.get(), decoded.get(), StreamDecodingRules{},
               [&](AVFrame& frame) {
                 if (frame.nb_samples <= 0) return true;
                 nameChannels(frame.ch_layout);
                 const FrameHandle converted(av_frame_alloc());
                 if (!converted) throw std::runtime_error("Error allocating frame");
                 if (av_channel_layout_copy(&converted->ch_layout, &encoder->ch_layout) < 0) {
                   throw std::runtime_error("Could not copy channel layout");
                 }
                 converted->sample_rate = encoder->sample_rate;
                 converted->format = encoder->sample_fmt;
                 converted->pts = samplesWritten;
                 int made = swr_convert_frame(resampler.get(), converted.get(), &frame);
                 // A stream whose sample format or layout changes mid-way (two streams written one
                 // after the other): the converter is set up again for the new input. At the
                 // stream's own rate it holds no samples back, so none are lost at the change.
                 if (made == AVERROR_INPUT_CHANGED && swr_config_frame(resampler.get(), converted.get(), &frame) >= 0) {
                   made = swr_convert_frame(resampler.get(), converted.get(), &frame);
                 }
                 if (made < 0 || avcodec_send_frame(encoder.get(), converted.get()) < 0 || !writePackets()) {
                   failed = true;
                   return false;
                 }
                 samplesWritten += converted->nb_samples;
                 return true;
               });
  if (failed) return -1;
  if (avcodec_send_frame(encoder.get(), nullptr) < 0 || !writePackets()) return -1;
  if (av_write_trailer(output.context()) < 0) throw std::runtime_error("Error writing trailer");
  if (output.context()->pb->error < 0) return -1;

  std::uint8_t* data = nullptr;
  const int length = output.takeBuffer(data);
  if (length < 0) {
    av_free(data);
    throw std::runtime_error("Error finalizing WAV buffer");
  }
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[static_cast<std::size_t>(length)]);
  if (length > 0) std::memcpy(copy.get(), data, static_cast<std::size_t>(length));
  av_free(data);
  bytes = copy.release();
  size = length;
  return 0;
}
