/*
 * Decodes a stretch of the audio stream to planar float samples at the output rate, chosen by
 * packet time stamps, by indices into a frame table or by frame time stamps. Each range method
 * begins with beginDecode(), which clears the results, and ends with finish(). The frame and time
 * stamp ranges can seek to a point before the stretch, build a fresh converter and throw away the
 * frames decoded on the way, so that decoder and resampler have settled when the first wanted
 * frame arrives. Input position, codec, converter and scratch_ are shared, so ranges must run one
 * after another.
 */
#include "decode-addon/decoding/audio_packet_decoder.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "decode-addon/decoding/converter_setup.h"
#include "decode-addon/decoding/decode_pipeline.h"
#include "decode-addon/decoding/frame_samples.h"

namespace {

constexpr std::int64_t kRestartSourceSamples = 5120;
constexpr std::int32_t kVorbisRestartFrames = 8;
constexpr std::int32_t kLookAheadFrames = 10;
constexpr int kMp3PrerollFrames = 10;

bool isByteSeekedAdpcm(AVCodecID id) {
  return id == AV_CODEC_ID_ADPCM_IMA_QT || id == AV_CODEC_ID_ADPCM_IMA_WAV || id == AV_CODEC_ID_ADPCM_MS ||
         id == AV_CODEC_ID_ADPCM_SWF;
}

void appendInterleaved(const std::vector<float>& interleaved, int count, int channels, std::vector<std::vector<float>>& target) {
  for (int channel = 0; channel < channels; ++channel) {
    std::vector<float>& plane = target[static_cast<std::size_t>(channel)];
    const std::size_t start = plane.size();
    plane.resize(start + static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) plane[start + static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(i * channels + channel)];
  }
}

}  // namespace

AudioPacketDecoder::AudioPacketDecoder(const std::string& path, int outputSampleRate, int threads)
    : AudioBase(path, threads), outputSampleRate_(outputSampleRate) {
  converterFormat_ = setUpConverter(codecContext(), converter_, outputSampleRate_);
}

AudioPacketDecoder::AudioPacketDecoder(const std::vector<std::uint8_t>& bytes, int outputSampleRate, int threads)
    : AudioBase(bytes, threads), outputSampleRate_(outputSampleRate) {
  converterFormat_ = setUpConverter(codecContext(), converter_, outputSampleRate_);
}

AudioPacketDecoder::~AudioPacketDecoder() = default;

// How many frames to decode and drop before the wanted one, so that state carried from frame to
// frame is right again. 0 marks codecs that need no such run-up; codecs not listed get a cautious
// 10.
int AudioPacketDecoder::prerollFrames(AVCodecID codecId) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codecId);
  if (descriptor != nullptr && descriptor->name != nullptr && std::strncmp(descriptor->name, "pcm_", 4) == 0) return 0;
  switch (codecId) {
    case AV_CODEC_ID_ADPCM_IMA_QT:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_SWF:
      return 4;
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP1:
      return 2;
    case AV_CODEC_ID_MP3:
      // A frame's main data may begin up to 511 bytes back (the bit reservoir), several frames at low
      // bit rates; with fewer frames decoded before it, a chunk's first frame comes out wrong.
      return kMp3PrerollFrames;
    case AV_CODEC_ID_AAC:
      return 5;
    case AV_CODEC_ID_VORBIS:
      return 8;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
      return 16;
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK:
      return 0;
    case AV_CODEC_ID_OPUS:
      return 4;
    default:
      return 10;
  }
}

// Returns the samples appended per channel; 0 when the frame is empty, longer than ten seconds,
// without sample data, or gives no output. converterFormat_ came from the setUpConverter call that
// built converter_, so the two must be replaced together.
int AudioPacketDecoder::appendFrame(const AVFrame* frame, std::vector<std::vector<float>>& target) {
  if (frame->nb_samples <= 0 || frame->nb_samples > 10LL * sourceSampleRate_ || !hasSampleData(frame, channels_)) return 0;
  requireStreamFormat(frame, converterFormat_);
  const std::int64_t capacity = outputCapacity(converter_.get(), frame->nb_samples, sourceSampleRate_, outputSampleRate_);
  if (capacity <= 0 || capacity > 10LL * outputSampleRate_) return 0;
  scratch_.resize(static_cast<std::size_t>(channels_ * (capacity + 64)));
  auto* output = reinterpret_cast<uint8_t*>(scratch_.data());
  const int converted = swr_convert(converter_.get(), &output, static_cast<int>(capacity), framePlanes(frame), frame->nb_samples);
  if (converted <= 0) return 0;
  appendInterleaved(scratch_, converted, channels_, target);
  return converted;
}

// Fetches the samples that the resampler's filter still holds, by converting without input. It
// belongs after the last frame of a stretch, since the null input puts the converter into
// flushing.
int AudioPacketDecoder::drainResampler(std::vector<std::vector<float>>& target) {
  int total = 0;
  for (;;) {
    const std::int64_t delay = swr_get_delay(converter_.get(), sourceSampleRate_);
    if (delay < 1) break;
    const std::int64_t capacity = av_rescale_rnd(delay, outputSampleRate_, sourceSampleRate_, AV_ROUND_UP);
    if (capacity < 1 || capacity > 10LL * outputSampleRate_) break;
    scratch_.resize(static_cast<std::size_t>(channels_ * (capacity + 64)));
    auto* output = reinterpret_cast<uint8_t*>(scratch_.data());
    const int converted = swr_convert(converter_.get(), &output, static_cast<int>(capacity), nullptr, 0);
    if (converted < 1) break;
    appendInterleaved(scratch_, converted, channels_, target);
    total += converted;
    if (converted < capacity) break;
  }
  return total;
}

// EndOfInput covers read errors too. Skipped means a packet of another stream or one that the
// decoder refused; callers just read on. They take out the ready frames after each sent packet,
// since a decoder with full output refuses more input.
AudioPacketDecoder::PacketRead AudioPacketDecoder::sendNextPacket(AVPacket* packet, int streamIndex) {
  if (av_read_frame(formatContext(), packet) < 0) return PacketRead::EndOfInput;
  const bool sent = packet->stream_index == streamIndex && avcodec_send_packet(codecContext(), packet) >= 0;
  av_packet_unref(packet);
  return sent ? PacketRead::Sent : PacketRead::Skipped;
}

int AudioPacketDecoder::beginDecode() {
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw std::runtime_error("Could not find audio stream");
  channels_ = codecContext()->ch_layout.nb_channels;
  sourceSampleRate_ = codecContext()->sample_rate;
  planes_.assign(static_cast<std::size_t>(channels_), {});
  actualStartPts_ = -1;
  actualLastPts_ = -1;
  return streamIndex;
}

// A new converter drops the filter history and the phase left by an earlier range, which would
// otherwise leak into the first samples.
void AudioPacketDecoder::resetConverter() {
  converter_.reset();
  converterFormat_ = setUpConverter(codecContext(), converter_, outputSampleRate_);
}

void AudioPacketDecoder::decodePacketRange(std::int64_t startPts, std::int64_t endPts) {
  const int streamIndex = beginDecode();
  if (startPts != 0) av_seek_frame(formatContext(), streamIndex, startPts, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(codecContext());

  // The end is inclusive: with packets at 0, 1024, 2048 and 3072, the range 1024 to 2048 skips the
  // first, queues the second and queues the third as the last. Skipping is needed because the
  // backward seek may land before startPts.
  auto choose = [&](const AVPacket& packet) {
    if (packet.pts < startPts) return DecodePipeline::PacketAction::Skip;
    if (actualStartPts_ == -1) actualStartPts_ = packet.pts;
    if (actualLastPts_ == -1 || actualLastPts_ < packet.pts) actualLastPts_ = packet.pts;
    return packet.pts >= endPts ? DecodePipeline::PacketAction::QueueAndStop : DecodePipeline::PacketAction::Queue;
  };
  std::vector<float> buffer;
  auto resample = [&](DecodePipeline::DecodedFrame& decoded) {
    const AVFrame* frame = decoded.frame.get();
    const std::int64_t capacity = outputCapacity(converter_.get(), frame->nb_samples, sourceSampleRate_, outputSampleRate_);
    if (capacity < 1 || capacity > 10LL * outputSampleRate_) return;
    buffer.resize(static_cast<std::size_t>(capacity * channels_));
    auto* output = reinterpret_cast<uint8_t*>(buffer.data());
    const int converted = swr_convert(converter_.get(), &output, static_cast<int>(capacity), framePlanes(frame), frame->nb_samples);
    if (converted >= 0) appendInterleaved(buffer, converted, channels_, planes_);
  };
  DecodePipeline pipeline(formatContext(), codecContext(), streamIndex, {});
  pipeline.run(choose, resample, [] {});
  drainResampler(planes_);
  finish();
}

// Brings a fresh converter close to the state it would have in a decode from the beginning:
// phaseSamples of silence set the resampling phase, then real samples from the seek point fill the
// filter. The output is discarded. When the history is absent or too short in any channel, only
// the silence is fed.
void AudioPacketDecoder::primeConverter(std::int64_t phaseSamples, const SeekPoint* seekPoint, std::int32_t historySamples) {
  const AVSampleFormat format = codecContext()->sample_fmt;
  const int bytesPerSample = av_get_bytes_per_sample(format);
  const bool planar = av_sample_fmt_is_planar(format);
  std::vector<float> discarded;
  auto convertDiscarding = [&](const uint8_t** input, std::int64_t count) {
    const std::int64_t capacity = av_rescale_rnd(count, outputSampleRate_, sourceSampleRate_, AV_ROUND_UP) + 64;
    discarded.resize(static_cast<std::size_t>(capacity * channels_));
    auto* output = reinterpret_cast<uint8_t*>(discarded.data());
    swr_convert(converter_.get(), &output, static_cast<int>(capacity), input, static_cast<int>(count));
  };

  if (phaseSamples >= 1) {
    // Planar input has one plane per channel, and all of them may point at the same zeros; packed
    // input has one plane for all channels. For 122 stereo samples of 16 bits that is 244 or 488
    // bytes.
    const std::size_t bytes = static_cast<std::size_t>(phaseSamples * bytesPerSample * (planar ? 1 : channels_));
    std::vector<std::uint8_t> silence(bytes, 0);
    std::vector<const uint8_t*> input(static_cast<std::size_t>(planar ? channels_ : 1), silence.data());
    convertDiscarding(input.data(), phaseSamples);
  }
  if (seekPoint == nullptr || historySamples <= 0 || seekPoint->history.size() < static_cast<std::size_t>(channels_)) return;
  const std::size_t historyBytes = static_cast<std::size_t>(historySamples * bytesPerSample);
  for (int channel = 0; channel < channels_; ++channel) {
    if (seekPoint->history[static_cast<std::size_t>(channel)].size() < historyBytes) return;
  }
  if (planar) {
    std::vector<const uint8_t*> input;
    for (int channel = 0; channel < channels_; ++channel) input.push_back(seekPoint->history[static_cast<std::size_t>(channel)].data());
    convertDiscarding(input.data(), historySamples);
    return;
  }
  // The history is stored per channel, so a packed codec format needs it interleaved first: in
  // 16-bit stereo, sample 3 of channel 1 goes to byte 14.
  std::vector<std::uint8_t> interleaved(historyBytes * static_cast<std::size_t>(channels_));
  for (std::int32_t i = 0; i < historySamples; ++i) {
    for (int channel = 0; channel < channels_; ++channel) {
      std::memcpy(interleaved.data() + static_cast<std::size_t>((i * channels_ + channel) * bytesPerSample),
                  seekPoint->history[static_cast<std::size_t>(channel)].data() + static_cast<std::size_t>(i * bytesPerSample),
                  static_cast<std::size_t>(bytesPerSample));
    }
  }
  const uint8_t* input = interleaved.data();
  convertDiscarding(&input, historySamples);
}

void AudioPacketDecoder::decodeFrameRange(std::int32_t startIndex, std::int32_t frameCount,
                                          const std::vector<FrameEntry>& frames, const SeekPoint* seekPoint) {
  const int streamIndex = beginDecode();
  const auto count = static_cast<std::int32_t>(frames.size());
  if (startIndex >= count) {
    finish();
    return;
  }
  // Exclusive end, clipped to the table; the sum is widened to 64 bits so that a huge frameCount
  // cannot overflow. With 100 entries, start 95 and 10 frames give 100.
  const std::int32_t endIndex = std::int64_t(startIndex) + frameCount - 1 < count ? startIndex + frameCount : count;

  const AVCodecID codecId = codecContext()->codec_id;
  const bool ratesDiffer = outputSampleRate_ != sourceSampleRate_;
  const bool vorbisOrOpus = codecId == AV_CODEC_ID_VORBIS || codecId == AV_CODEC_ID_OPUS;
  // In this mode discarded frames only settle the decoder and bypass the converter, which is
  // primed from the seek point's history instead.
  const bool special = seekPoint != nullptr && vorbisOrOpus && ratesDiffer;
  const bool wma = codecId == AV_CODEC_ID_WMAV1 || codecId == AV_CODEC_ID_WMAV2;

  std::int32_t restart;
  if (special) {
    restart = std::max(startIndex - kVorbisRestartFrames, 0);
  } else {
    const std::int32_t preroll = prerollFrames(codecId);
    std::int32_t enough = 0;
    if (ratesDiffer) {
      std::int64_t sum = 0;
      // When resampling, the discarded frames must also fill the filter: with 1152 samples per
      // frame, five are needed to reach 5120. For MP3 the preroll of 10 is larger and wins;
      // startIndex 3 limits it to 3, a restart at frame 0.
      for (std::int32_t i = startIndex - 1; i >= 0 && sum < kRestartSourceSamples; --i) {
        sum += frames[static_cast<std::size_t>(i)].actualSamples;
        ++enough;
      }
    }
    restart = startIndex - std::min(std::max(preroll, enough), startIndex);
  }
  while (restart > 0 && !frames[static_cast<std::size_t>(restart)].seekable) --restart;
  // Counted after the restart has moved back to a seekable frame, so it covers those extra frames
  // as well.
  const std::int32_t discardCount = startIndex - restart;

  if (restart > 0) {
    const FrameEntry& entry = frames[static_cast<std::size_t>(restart)];
    if (isByteSeekedAdpcm(codecId) && entry.byteOffset >= 1) {
      av_seek_frame(formatContext(), -1, entry.byteOffset, AVSEEK_FLAG_BYTE);
    } else {
      av_seek_frame(formatContext(), streamIndex, entry.pts, AVSEEK_FLAG_BACKWARD);
    }
    avcodec_flush_buffers(codecContext());
  }
  resetConverter();

  bool wmaMode = false;
  // Equal rates have no resampling phase to restore, and a restart at frame 0 has no earlier
  // samples to account for.
  if (ratesDiffer && restart >= 1) {
    std::int64_t position;
    std::int32_t history;
    if (seekPoint != nullptr) {
      history = seekPoint->historySamples;
      position = seekPoint->inputSamplesBefore;
      // WMA frames that are thrown away do not pass through the converter, so its phase is that of
      // the chunk's first frame; otherwise it is that of the restart frame.
      wmaMode = wma && !special;
      if (!special && !wma) {
        for (std::int32_t i = restart; i < startIndex; ++i) position -= frames[static_cast<std::size_t>(i)].actualSamples;
        position = std::max<std::int64_t>(position, 0);
      }
    } else {
      position = 0;
      for (std::int32_t i = 0; i < restart; ++i) position += frames[static_cast<std::size_t>(i)].actualSamples;
      history = 0;
    }
    std::int64_t phase = 0;
    if (position - history > 0) {
      // The phase repeats after source rate / gcd input samples: from 44100 to 48000 Hz the gcd is
      // 300 and the period 147, so position 5120 without history leaves 122. The history is
      // subtracted because primeConverter() feeds it after the silence.
      const std::int64_t divisor = sourceSampleRate_ / std::gcd(sourceSampleRate_, outputSampleRate_);
      phase = (position - history) % divisor;
    }
    primeConverter(phase, seekPoint, history);
  }

  bool lookAhead = true;
  // Time stamps decide what to discard only if the chunk's first frames, up to ten, are all
  // seekable; otherwise the frames are counted against discardCount. The special mode goes by time
  // stamps regardless.
  for (std::int32_t i = startIndex; i < std::min(startIndex + kLookAheadFrames, endIndex); ++i) {
    if (!frames[static_cast<std::size_t>(i)].seekable) lookAhead = false;
  }
  const std::int64_t chunkFirstPts = frames[static_cast<std::size_t>(startIndex)].pts;
  std::vector<std::vector<float>> scratchPlanes(static_cast<std::size_t>(channels_));

  PacketPtr packet = allocatePacket();
  FramePtr frame = allocateFrame();
  std::int32_t taken = 0;
  std::int32_t seen = 0;
  AVCodecContext* codec = codecContext();
  for (;;) {
    const PacketRead read = sendNextPacket(packet.get(), streamIndex);
    if (read == PacketRead::EndOfInput) {
      // A null packet makes the decoder hand out the frames it still holds back.
      if (avcodec_send_packet(codec, nullptr) >= 0) {
        while (avcodec_receive_frame(codec, frame.get()) == 0) {
          actualLastPts_ = frame->pts;
          appendFrame(frame.get(), planes_);
          av_frame_unref(frame.get());
        }
      }
      drainResampler(planes_);
      break;
    }
    if (read == PacketRead::Skipped) continue;
    bool stop = false;
    while (!stop && avcodec_receive_frame(codec, frame.get()) == 0) {
      const std::int64_t pts = frame->pts;
      bool take;
      if (taken > 0) {
        // After the first taken frame nothing is discarded as run-up any more. With frameCount 3
        // the fourth frame sets stop and is dropped, which ends the outer loop too.
        take = taken < frameCount;
        stop = !take;
      } else {
        bool discard;
        if (special) {
          discard = pts != AV_NOPTS_VALUE && pts < chunkFirstPts;
        } else if (lookAhead && pts != AV_NOPTS_VALUE) {
          discard = pts < chunkFirstPts;
        } else {
          discard = seen < discardCount;
        }
        if (discard) {
          if (!special && !wmaMode) {
            // The frame is converted for its effect on the converter's filter and phase; its
            // samples are cleared at once.
            appendFrame(frame.get(), scratchPlanes);
            for (auto& plane : scratchPlanes) plane.clear();
          }
          ++seen;
          av_frame_unref(frame.get());
          continue;
        }
        take = true;
      }
      if (take) {
        if (taken == 0) actualStartPts_ = pts;
        actualLastPts_ = pts;
        appendFrame(frame.get(), planes_);
        ++taken;
        ++seen;
      }
      av_frame_unref(frame.get());
    }
    if (stop) break;
  }
  finish();
}

// Works without a frame table: the frames' own time stamps bound the stretch, and a frame at
// lastPts still belongs to it.
void AudioPacketDecoder::decodePtsRange(std::int64_t startPts, std::int64_t lastPts) {
  const int streamIndex = beginDecode();
  const AVStream* stream = formatContext()->streams[streamIndex];
  const AVRational outputBase{1, outputSampleRate_};
  const std::int64_t span = lastPts > startPts ? av_rescale_q(lastPts - startPts, stream->time_base, outputBase) : 0;
  // Upper bound for streams whose time stamps are missing or never pass lastPts: ten seconds plus
  // twice the span, so a span of 1 s at 48000 Hz allows 576000 samples.
  const std::int64_t sampleCap = 10LL * outputSampleRate_ + 2 * span;

  if (startPts > 0) {
    const int frameSize = codecContext()->frame_size > 0 ? codecContext()->frame_size : 1152;
    // One frame in stream ticks: 1152 samples at 44100 Hz are 26 ticks of 1/1000 s. At least 1, so
    // that a coarse time base still steps back.
    const std::int64_t frameDuration =
        std::max<std::int64_t>(av_rescale_q(frameSize, AVRational{1, sourceSampleRate_}, stream->time_base), 1);
    const int preroll = prerollFrames(codecContext()->codec_id);
    // AAC with frames of 1024 ticks goes back 5 + 8 frames, 13312 ticks: a start of 20000 becomes
    // 6688, and 10000 becomes 0. Codecs without preroll seek to startPts itself.
    const std::int64_t target = preroll == 0 ? startPts : std::max<std::int64_t>(startPts - frameDuration * (preroll + 8), 0);
    av_seek_frame(formatContext(), streamIndex, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(codecContext());
  }
  resetConverter();

  std::vector<std::vector<float>> scratchPlanes(static_cast<std::size_t>(channels_));
  PacketPtr packet = allocatePacket();
  FramePtr frame = allocateFrame();
  AVCodecContext* codec = codecContext();
  bool taking = false;
  auto overCap = [&] { return !planes_.empty() && std::int64_t(planes_[0].size()) > sampleCap; };
  for (;;) {
    const PacketRead read = sendNextPacket(packet.get(), streamIndex);
    if (read == PacketRead::EndOfInput) {
      if (avcodec_send_packet(codec, nullptr) >= 0) {
        while (avcodec_receive_frame(codec, frame.get()) == 0) {
          const std::int64_t pts = frame->pts;
          if (pts != AV_NOPTS_VALUE && pts > lastPts) break;
          actualLastPts_ = pts;
          appendFrame(frame.get(), planes_);
          av_frame_unref(frame.get());
          if (overCap()) break;
        }
      }
      drainResampler(planes_);
      break;
    }
    if (read == PacketRead::Skipped) continue;
    bool stop = false;
    while (!stop && avcodec_receive_frame(codec, frame.get()) == 0) {
      const std::int64_t pts = frame->pts;
      const bool stamped = pts != AV_NOPTS_VALUE;
      // Frames before the start still pass through the converter to fill its filter. Once taking
      // is set, the lower bound is no longer tested, and a frame without a time stamp starts or
      // continues the stretch.
      if (!taking && stamped && pts < startPts) {
        appendFrame(frame.get(), scratchPlanes);
        for (auto& plane : scratchPlanes) plane.clear();
      } else if (stamped && pts > lastPts) {
        stop = true;
      } else {
        if (!taking) actualStartPts_ = pts;
        taking = true;
        actualLastPts_ = pts;
        appendFrame(frame.get(), planes_);
        stop = overCap();
      }
      av_frame_unref(frame.get());
    }
    if (stop) break;
  }
  finish();
}
