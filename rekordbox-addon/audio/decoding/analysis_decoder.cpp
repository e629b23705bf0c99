#include "rekordbox-addon/audio/decoding/analysis_decoder.h"

#include <emmintrin.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rekordbox-addon/audio/decoding/analysis_input.h"
#include "rekordbox-addon/audio/decoding/analysis_timeline.h"
#include "rekordbox-addon/audio/decoding/ffmpeg_objects.h"
#include "common/media-input/media_input_error.h"
#include "rekordbox-addon/audio/decoding/memory_byte_source.h"
#include "rekordbox-addon/audio/mpeg/mp3_file.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr int kDrainSamples = 2048;
// The reservation a container's duration may ask for, at most: a header may claim far more than the
// file holds. Real files give a few frames per byte (an MP3 at 32 kbit/s about eleven).
constexpr double kMostReservedSeconds = 3601.0;
constexpr std::int64_t kMostFramesPerByte = 16;

std::int16_t clampToInt16(float v) noexcept {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  if (v != v) return 0;
  return static_cast<std::int16_t>(v);
}

struct ChannelLayout {
  AVChannelLayout layout{};
  ~ChannelLayout() { av_channel_layout_uninit(&layout); }
};

// Converts every frame to planar float stereo at the decoder's rate and rounds it into the PCM.
class FrameConverter {
 public:
  FrameConverter(PcmAudio& pcm, bool keepFloat, bool roundToNearest)
      : pcm_(pcm), keepFloat_(keepFloat), roundToNearest_(roundToNearest) {}

  bool convert(const AVFrame& frame) {
    if (!resampler_ || frame.sample_rate != inputRate_ || frame.format != inputFormat_ ||
        av_channel_layout_compare(&frame.ch_layout, &inputLayout_.layout) != 0) {
      if (!makeResampler(frame)) return false;
    }
    const int room = swr_get_out_samples(resampler_.get(), frame.nb_samples);
    if (room <= 0) return true;
    sizeBuffers(room);
    std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(left_.data()), reinterpret_cast<std::uint8_t*>(right_.data())};
    const int delivered = swr_convert(resampler_.get(), out, room, const_cast<const std::uint8_t**>(frame.extended_data),
                                      frame.nb_samples);
    if (delivered < 0) return false;
    append(delivered);
    return true;
  }

  // What the resampler still holds.
  void drain() {
    if (!resampler_) return;
    sizeBuffers(kDrainSamples);
    std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(left_.data()), reinterpret_cast<std::uint8_t*>(right_.data())};
    for (;;) {
      const int delivered = swr_convert(resampler_.get(), out, kDrainSamples, nullptr, 0);
      if (delivered < 1) return;
      append(delivered);
    }
  }

 private:
  bool makeResampler(const AVFrame& frame) {
    drain();
    resampler_.reset();
    av_channel_layout_uninit(&inputLayout_.layout);
    if (av_channel_layout_copy(&inputLayout_.layout, &frame.ch_layout) < 0) return false;
    inputRate_ = frame.sample_rate;
    inputFormat_ = frame.format;
    AVChannelLayout stereo{};
    av_channel_layout_from_mask(&stereo, AV_CH_LAYOUT_STEREO);
    SwrContext* resampler = nullptr;
    if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, pcm_.sampleRate, &inputLayout_.layout,
                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0) {
      swr_free(&resampler);
      return false;
    }
    resampler_.reset(resampler);
    if (frame.ch_layout.nb_channels == 1) {
      // Both channels carry the mono signal at unity gain, not 3 dB down.
      const double matrix[2] = {1.0, 1.0};
      if (swr_set_matrix(resampler, matrix, 1) < 0) return false;
    }
    return swr_init(resampler) >= 0;
  }

  void sizeBuffers(int samples) {
    if (left_.size() < static_cast<std::size_t>(samples)) {
      left_.resize(static_cast<std::size_t>(samples));
      right_.resize(static_cast<std::size_t>(samples));
    }
  }

  void append(int count) {
    const std::size_t at = pcm_.left.size();
    pcm_.left.resize(at + static_cast<std::size_t>(count));
    pcm_.right.resize(at + static_cast<std::size_t>(count));
    toSamples(left_.data(), pcm_.left.data() + at, count, roundToNearest_);
    toSamples(right_.data(), pcm_.right.data() + at, count, roundToNearest_);
    if (keepFloat_) {
      pcm_.leftFloat.insert(pcm_.leftFloat.end(), left_.begin(), left_.begin() + count);
      pcm_.rightFloat.insert(pcm_.rightFloat.end(), right_.begin(), right_.begin() + count);
    }
  }

  PcmAudio& pcm_;
  const bool keepFloat_;
  const bool roundToNearest_;
  ResamplerPtr resampler_;
  ChannelLayout inputLayout_;
  int inputRate_ = 0;
  int inputFormat_ = AV_SAMPLE_FMT_NONE;
  std::vector<float> left_;
  std::vector<float> right_;
};

const AVCodec* decoderFor(AVCodecID codec) {
  const AVCodec* decoder = nullptr;
  if (codec == AV_CODEC_ID_MP1) decoder = avcodec_find_decoder_by_name("mp1float");
  if (codec == AV_CODEC_ID_MP2) decoder = avcodec_find_decoder_by_name("mp2float");
  return decoder != nullptr ? decoder : avcodec_find_decoder(codec);
}

// Room for what the container says the stream holds and a second more, so that the channel lists
// neither move nor fault in pages twice while they grow.
std::size_t expectedFrames(const AVFormatContext& format, const AVStream& stream, int sampleRate) noexcept {
  double seconds = 0;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  } else if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    seconds = static_cast<double>(format.duration) / AV_TIME_BASE;
  }
  const std::int64_t bytes = format.pb != nullptr ? avio_size(format.pb) : -1;
  if (!(seconds > 0) || bytes <= 0) return 0;
  const double frames = std::min(seconds + 1.0, kMostReservedSeconds) * sampleRate;
  return static_cast<std::size_t>(std::min(frames, static_cast<double>(bytes) * kMostFramesPerByte));
}

// Where the packet's audio starts in the file: its position past the zero bytes it begins with.
std::int64_t audioOffsetOf(const AVPacket& packet) noexcept {
  if (packet.pos < 0) return -1;
  std::int64_t zeros = 0;
  while (zeros < packet.size && packet.data[zeros] == 0) ++zeros;
  return packet.pos + zeros;
}

// The decode of an opened input; `mp3Info` gives the file's frame-map record for an MPEG input.
PcmAudio decodeInput(media::MediaInput& input, const std::function<Mp3FileInfo()>& mp3Info) {
  PcmAudio empty;
  AVFormatContext* format = input.context();
  if (avformat_find_stream_info(format, nullptr) < 0) return empty;
  int streamIndex = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      streamIndex = static_cast<int>(i);
      break;
    }
  }
  if (streamIndex < 0) return empty;
  const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
  const AVCodec* decoder = decoderFor(parameters->codec_id);
  if (decoder == nullptr) return empty;

  PcmAudio pcm;
  const bool mpeg = isMp3Format(input);
  std::optional<Mp3FileInfo> info;
  if (mpeg) {
    info = mp3Info();
    pcm.reader = info->reader;
  }

  CodecContextPtr codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0) return empty;
  // The decoder hands back the encoder's delay and padding instead of dropping them.
  codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  if (!mpeg) {
    // Codecs that decode frames on several threads (FLAC, WavPack among them) give the same samples
    // sooner. MPEG packets stay on one thread: each frame is matched to the packet just sent.
    codec->thread_type = FF_THREAD_FRAME;
    codec->thread_count = 0;
  }
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0 || codec->sample_rate < 1) return empty;
  pcm.sampleRate = codec->sample_rate;
  // A rate that no waveform can be computed at is refused before anything is reserved for it: a
  // header stating billions of samples a second would otherwise ask for gigabytes at once.
  analysisRate(pcm.sampleRate);
  pcm.channels = codec->ch_layout.nb_channels;

  const AVSampleFormat packed = av_get_packed_sample_fmt(codec->sample_fmt);
  const bool keepFloat = (packed == AV_SAMPLE_FMT_S32 || packed == AV_SAMPLE_FMT_S64) &&
                         rekordboxRateSupported(pcm.sampleRate) && analysisRate(pcm.sampleRate) != pcm.sampleRate;
  const std::size_t expected = expectedFrames(*format, *format->streams[streamIndex], pcm.sampleRate);
  for (auto* channel : {&pcm.left, &pcm.right}) channel->reserve(expected);
  if (keepFloat) {
    for (auto* channel : {&pcm.leftFloat, &pcm.rightFloat}) channel->reserve(expected);
  }
  FrameConverter converter(pcm, keepFloat, pcm.reader == ReaderKind::coreAudio);

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) throw std::bad_alloc();
  bool failed = false;
  while (!failed && av_read_frame(format, packet.get()) >= 0) {
    if (packet->stream_index == streamIndex && avcodec_send_packet(codec.get(), packet.get()) == 0) {
      while (!failed && avcodec_receive_frame(codec.get(), frame.get()) == 0) {
        if (mpeg && frame->nb_samples >= 1) {
          const std::int64_t offset = audioOffsetOf(*packet);
          if (pcm.firstPacketOffset < 0) pcm.firstPacketOffset = offset;
          pcm.lastPacketOffset = offset;
        }
        failed = !converter.convert(*frame);
        av_frame_unref(frame.get());
      }
    }
    av_packet_unref(packet.get());
  }
  if (!failed && avcodec_send_packet(codec.get(), nullptr) == 0) {
    while (!failed && avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      failed = !converter.convert(*frame);
      av_frame_unref(frame.get());
    }
  }
  if (failed) return empty;
  converter.drain();

  if (pcm.reader == ReaderKind::coreAudio) {
    const SampleTrim trim = coreAudioTrim(info->stream, pcm.frames());
    applyTrim(pcm.left, trim);
    applyTrim(pcm.right, trim);
    applyTrim(pcm.leftFloat, trim);
    applyTrim(pcm.rightFloat, trim);
  }
  return pcm;
}

}  // namespace

std::int16_t truncateSample(float x) noexcept { return clampToInt16(x * 32768.0f); }

std::int16_t roundSample(float x) noexcept { return clampToInt16(std::nearbyint(x * 32768.0f)); }

// Eight at a time in SSE2 lanes: the products are those of the scalar rules; clamped first (rounding
// keeps the integer bounds where they are, and a value that is not a number stays one), converted by
// truncation or in the current rounding mode as nearbyint does, and not-a-number lanes made 0.
void toSamples(const float* in, std::int16_t* out, int count, bool roundToNearest) noexcept {
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 lowest = _mm_set1_ps(-32768.0f);
  const __m128 highest = _mm_set1_ps(32767.0f);
  const auto convert = [&](const float* samples) noexcept {
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(samples), scale);
    const __m128 clamped = _mm_min_ps(highest, _mm_max_ps(lowest, scaled));
    const __m128i whole = roundToNearest ? _mm_cvtps_epi32(clamped) : _mm_cvttps_epi32(clamped);
    return _mm_and_si128(whole, _mm_castps_si128(_mm_cmpord_ps(scaled, scaled)));
  };
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(convert(in + i), convert(in + i + 4)));
  }
  for (; i < count; ++i) out[i] = roundToNearest ? roundSample(in[i]) : truncateSample(in[i]);
}

PcmAudio decodeAudioFile(const std::string& path) {
  auto input = openAnalysisInput(path, true);
  if (!input) return PcmAudio{};
  return decodeInput(*input, [&] { return readMp3FileInfo(path); });
}

PcmAudio decodeAudioBytes(std::span<const std::uint8_t> bytes) {
  quietFfmpegLog();
  media::MediaInputOptions options;
  options.formatOptions.emplace_back("skip_estimate_duration_from_pts", "1");
  std::optional<media::MediaInput> input;
  try {
    input.emplace(media::MediaInput::openSource(std::make_unique<MemoryByteSource>(bytes), options));
  } catch (const media::MediaInputError&) {
    return PcmAudio{};
  }
  return decodeInput(*input, [&] {
    Mp3FileInfo info;
    info.stream = scanMp3Stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    info.reader = readerKindOf(info.stream);
    return info;
  });
}

}  // namespace tessaro::exporter::rekordbox
