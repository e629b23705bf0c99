#include "beatport/tracks/audio/audio_converter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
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

// Room for the WAV muxer's header chunks beside the samples, when the file's size is reserved.
constexpr std::size_t kHeaderRoom = 4096;
constexpr int kIoBufferSize = 65536;
// The reservation is at most this many times the track's bytes, whatever duration the track claims
// (16-bit PCM of a 44-kbit/s stream fits), and this many without a duration (lossless and the usual
// bit rates fit); only the pages written are ever taken.
constexpr std::size_t kLargestFactor = 32;
constexpr std::size_t kUnknownLengthFactor = 8;

// The bytes the WAV muxer writes, in an array made with new[] that is handed over as it is: reserved
// for the whole file beforehand, so that the samples are written once, where they stay, and grown
// (doubled) only past the reservation. The muxer seeks back to finish its header, as in any
// seekable file.
class WavBytes {
 public:
  // A reservation the system refuses starts small and grows.
  explicit WavBytes(std::size_t expected) {
    capacity_ = std::max<std::size_t>(expected, kIoBufferSize);
    try {
      bytes_.reset(new std::uint8_t[capacity_]);
    } catch (const std::bad_alloc&) {
      capacity_ = kIoBufferSize;
      bytes_.reset(new std::uint8_t[capacity_]);
    }
  }

  // An array that cannot grow is a failed write, which the muxer keeps as its error.
  static int write(void* opaque, std::uint8_t* data, int size) {
    auto& self = *static_cast<WavBytes*>(opaque);
    const auto count = static_cast<std::size_t>(size);
    if (self.position_ + count > self.capacity_) {
      try {
        self.grow(self.position_ + count);
      } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
      }
    }
    std::memcpy(self.bytes_.get() + self.position_, data, count);
    self.position_ += count;
    self.size_ = std::max(self.size_, self.position_);
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& self = *static_cast<WavBytes*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) return static_cast<std::int64_t>(self.size_);
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: break;
      case SEEK_CUR: base = static_cast<std::int64_t>(self.position_); break;
      case SEEK_END: base = static_cast<std::int64_t>(self.size_); break;
      default: return AVERROR(EINVAL);
    }
    if (offset < -base || base + offset > static_cast<std::int64_t>(self.size_)) return AVERROR(EINVAL);
    self.position_ = static_cast<std::size_t>(base + offset);
    return static_cast<std::int64_t>(self.position_);
  }

  std::size_t size() const noexcept { return size_; }
  std::uint8_t* release() noexcept { return bytes_.release(); }

 private:
  void grow(std::size_t needed) {
    const std::size_t capacity = std::max(needed, 2 * capacity_);
    std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[capacity]);
    std::memcpy(larger.get(), bytes_.get(), size_);
    bytes_ = std::move(larger);
    capacity_ = capacity;
  }

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

// The WAV muxer writing into WavBytes; frees what it made.
class WavOutput {
 public:
  WavOutput(const AVCodecContext& encoder, WavBytes& bytes) {
    if (avformat_alloc_output_context2(&context_, nullptr, "wav", nullptr) < 0 || context_ == nullptr) {
      throw std::runtime_error("Error creating output format context");
    }
    stream_ = avformat_new_stream(context_, nullptr);
    if (stream_ == nullptr) throw std::runtime_error("Error creating output stream");
    if (avcodec_parameters_from_context(stream_->codecpar, &encoder) < 0) {
      throw std::runtime_error("Error setting output stream parameters");
    }
    stream_->time_base = encoder.time_base;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer != nullptr) {
      context_->pb = avio_alloc_context(buffer, kIoBufferSize, 1, &bytes, nullptr, WavBytes::write, WavBytes::seek);
    }
    if (context_->pb == nullptr) {
      av_free(buffer);
      throw std::runtime_error("Error opening dynamic buffer");
    }
    if (avformat_write_header(context_, nullptr) < 0) throw std::runtime_error("Error writing header");
  }

  ~WavOutput() {
    if (context_ == nullptr) return;
    if (context_->pb != nullptr) {
      av_freep(&context_->pb->buffer);
      avio_context_free(&context_->pb);
    }
    avformat_free_context(context_);
  }

  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;

  AVStream* stream() const noexcept { return stream_; }
  AVFormatContext* context() const noexcept { return context_; }

 private:
  AVFormatContext* context_ = nullptr;
  AVStream* stream_ = nullptr;
};

// The WAV file's length when the stream tells its duration (its samples as 16-bit PCM and the
// header), else a multiple of the track's bytes.
std::size_t expectedWavBytes(const AVFormatContext& format, int stream, const AVCodecContext& decoder) {
  const std::int64_t trackBytes = format.pb != nullptr ? avio_size(format.pb) : -1;
  if (trackBytes <= 0) return kHeaderRoom;
  const std::size_t largest = std::min(static_cast<std::size_t>(kLargestWavData) + kHeaderRoom,
                                       static_cast<std::size_t>(trackBytes) * kLargestFactor);
  const AVStream& audio = *format.streams[stream];
  double seconds = 0;
  if (audio.duration != AV_NOPTS_VALUE && audio.duration > 0) {
    seconds = static_cast<double>(audio.duration) * av_q2d(audio.time_base);
  } else if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    seconds = static_cast<double>(format.duration) / AV_TIME_BASE;
  }
  const double samples = seconds * decoder.sample_rate * decoder.ch_layout.nb_channels;
  if (samples > 0) return std::min(largest, static_cast<std::size_t>(std::min(samples * 2, 4e9)) + kHeaderRoom);
  return std::min(largest, static_cast<std::size_t>(trackBytes) * kUnknownLengthFactor);
}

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
  WavBytes wav(expectedWavBytes(*formatContext(), stream, *decoder));
  WavOutput output(*encoder, wav);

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
  avio_flush(output.context()->pb);
  if (output.context()->pb->error < 0) return -1;
  size = static_cast<std::int32_t>(wav.size());
  bytes = wav.release();
  return 0;
}
