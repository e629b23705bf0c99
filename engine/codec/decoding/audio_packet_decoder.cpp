#include "engine/codec/decoding/audio_packet_decoder.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "engine/codec/resample/resample_room.h"
#include "engine/codec/ffmpeg/silent_frame.h"

namespace tessaro::audio_engine::codec {
namespace {

constexpr std::int64_t kResampleWarmUpSamples = 5120;
constexpr std::int32_t kCarriedWarmUpEntries = 8;
constexpr std::int32_t kStampedStartEntries = 10;

bool isAdpcmSeekedByBytes(AVCodecID id) {
  return id == AV_CODEC_ID_ADPCM_IMA_QT || id == AV_CODEC_ID_ADPCM_IMA_WAV || id == AV_CODEC_ID_ADPCM_MS ||
         id == AV_CODEC_ID_ADPCM_SWF;
}

constexpr std::int32_t kMpegSeekMargin = 4;

bool isMpegAudio(AVCodecID id) { return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3; }

bool isWma(AVCodecID id) { return id == AV_CODEC_ID_WMAV1 || id == AV_CODEC_ID_WMAV2; }

}  // namespace

int prerollPackets(AVCodecID codec) noexcept {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  if (descriptor != nullptr && descriptor->name != nullptr && std::strncmp(descriptor->name, "pcm_", 4) == 0) return 0;
  switch (codec) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK: return 0;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3: return 2;
    case AV_CODEC_ID_ADPCM_IMA_QT:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_SWF:
    case AV_CODEC_ID_OPUS: return 4;
    case AV_CODEC_ID_AAC: return 5;
    case AV_CODEC_ID_VORBIS: return 8;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2: return 16;
    default: return 10;
  }
}

bool resumesFromCarriedSamples(AVCodecID codec) noexcept {
  return codec == AV_CODEC_ID_VORBIS || codec == AV_CODEC_ID_OPUS || isWma(codec);
}

AudioPacketDecoder::AudioPacketDecoder(const SourceFile& source, int outputRate, int threads)
    : AudioBase(source, threads), outputRate_(outputRate) {
  resampler_.reset(makeResampler(outputRate));
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) throw std::runtime_error("Could not allocate packet/frame");
}

int AudioPacketDecoder::beginDecode() {
  const int stream = bestAudioStream();
  if (stream < 0) throw std::runtime_error("Could not find audio stream");
  channels_ = codecContext()->ch_layout.nb_channels;
  sourceRate_ = codecContext()->sample_rate;
  planes_.assign(static_cast<std::size_t>(channels_), {});
  discarded_.assign(static_cast<std::size_t>(channels_), {});
  firstPts_ = -1;
  lastPts_ = -1;
  frames_ = 0;
  lastFrameSamples_ = codecContext()->frame_size > 0 ? codecContext()->frame_size : 0;
  return stream;
}

void AudioPacketDecoder::resampleFrame(const AVFrame& frame, std::vector<std::vector<float>>& planes) {
  if (frame.nb_samples <= 0 || frame.nb_samples > std::int64_t{sourceRate_} * 10) return;
  if (!takesFrame(frame, channels_)) return;
  const std::int64_t wanted = resampleRoom(resampler_.get(), frame.nb_samples, sourceRate_, outputRate_);
  if (wanted <= 0 || wanted > std::int64_t{outputRate_} * 10) return;
  scratch_.resize(static_cast<std::size_t>(channels_ * (wanted + 64)));
  auto* output = reinterpret_cast<std::uint8_t*>(scratch_.data());
  const int converted = swr_convert(resampler_.get(), &output, static_cast<int>(wanted + 64),
                                    const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  if (converted <= 0) return;
  for (int channel = 0; channel < channels_; ++channel) {
    std::vector<float>& plane = planes[static_cast<std::size_t>(channel)];
    const std::size_t start = plane.size();
    plane.resize(start + static_cast<std::size_t>(converted));
    for (int i = 0; i < converted; ++i) plane[start + static_cast<std::size_t>(i)] = scratch_[static_cast<std::size_t>(i * channels_ + channel)];
  }
}

void AudioPacketDecoder::dropThroughResampler(const AVFrame& frame) {
  resampleFrame(frame, discarded_);
  for (auto& plane : discarded_) plane.clear();
}

void AudioPacketDecoder::drainResampler() {
  while (true) {
    const std::int64_t wanted = drainRoom(resampler_.get(), sourceRate_, outputRate_);
    if (wanted < 1 || wanted > std::int64_t{outputRate_} * 10) return;
    scratch_.resize(static_cast<std::size_t>(channels_ * wanted));
    auto* output = reinterpret_cast<std::uint8_t*>(scratch_.data());
    const int converted = swr_convert(resampler_.get(), &output, static_cast<int>(wanted), nullptr, 0);
    if (converted <= 0) return;
    for (int channel = 0; channel < channels_; ++channel) {
      std::vector<float>& plane = planes_[static_cast<std::size_t>(channel)];
      for (int i = 0; i < converted; ++i) plane.push_back(scratch_[static_cast<std::size_t>(i * channels_ + channel)]);
    }
    if (converted < wanted) return;
  }
}

void AudioPacketDecoder::feedSilence(std::int64_t samples) {
  if (FrameHandle silence = silentFrame(*codecContext(), samples, 0)) dropThroughResampler(*silence);
}

void AudioPacketDecoder::feedCarried(const ResumePoint& resume) {
  const AVCodecContext& codec = *codecContext();
  const int samples = resume.sampleCount;
  const auto bytesPerSample = static_cast<std::size_t>(av_get_bytes_per_sample(codec.sample_fmt));
  const std::size_t channelBytes = static_cast<std::size_t>(samples) * bytesPerSample;
  if (resume.carriedSamples.size() < static_cast<std::size_t>(channels_)) return;
  for (int channel = 0; channel < channels_; ++channel) {
    if (resume.carriedSamples[static_cast<std::size_t>(channel)].size() < channelBytes) return;
  }
  FrameHandle carried = silentFrame(codec, samples, 0);
  if (!carried) return;
  if (av_sample_fmt_is_planar(codec.sample_fmt)) {
    for (int channel = 0; channel < channels_; ++channel) {
      std::memcpy(carried->extended_data[channel], resume.carriedSamples[static_cast<std::size_t>(channel)].data(), channelBytes);
    }
  } else {
    for (int i = 0; i < samples; ++i) {
      for (int channel = 0; channel < channels_; ++channel) {
        std::memcpy(carried->data[0] + (static_cast<std::size_t>(i) * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(channel)) * bytesPerSample,
                    resume.carriedSamples[static_cast<std::size_t>(channel)].data() + static_cast<std::size_t>(i) * bytesPerSample,
                    bytesPerSample);
      }
    }
  }
  dropThroughResampler(*carried);
}

int AudioPacketDecoder::nextFrame(int stream, bool& flushed) {
  AVCodecContext* codec = codecContext();
  while (true) {
    av_frame_unref(frame_.get());
    const int received = avcodec_receive_frame(codec, frame_.get());
    if (received == 0) {
      if (!takesFrame(*frame_, channels_)) continue;
      lastFrameSamples_ = frame_->nb_samples;
      return 1;
    }
    if (received == AVERROR_EOF || flushed) return 0;
    const int read = av_read_frame(formatContext(), packet_.get());
    if (read < 0) {
      if (const int failure = readFailure(read); failure != 0) throw std::runtime_error(readFailureText(failure));
      avcodec_send_packet(codec, nullptr);
      flushed = true;
      continue;
    }
    if (packet_->stream_index != stream) {
      av_packet_unref(packet_.get());
      continue;
    }
    const int sent = avcodec_send_packet(codec, packet_.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      // Silence in place of a refused packet keeps the frames counted as the frame table counts them.
      const AVRational timeBase = formatContext()->streams[stream]->time_base;
      FrameHandle silence =
          silentFrame(*codec, refusedPacketSamples(*packet_, timeBase, codec->sample_rate, lastFrameSamples_), packet_->pts);
      av_packet_unref(packet_.get());
      if (silence) {
        av_frame_unref(frame_.get());
        av_frame_move_ref(frame_.get(), silence.get());
        return 1;
      }
      continue;
    }
    av_packet_unref(packet_.get());
  }
}

void AudioPacketDecoder::keep(const AVFrame& frame) {
  if (frame.pts != AV_NOPTS_VALUE) {
    if (firstPts_ < 0) firstPts_ = frame.pts;
    lastPts_ = frame.pts;
  }
  resampleFrame(frame, planes_);
}

void AudioPacketDecoder::decodePackets(std::int32_t first, std::int32_t count, const std::vector<FramePacket>& entries,
                                       const ResumePoint* resume) {
  const int stream = beginDecode();
  const auto entryCount = static_cast<std::int64_t>(entries.size());
  // A run outside the table decodes nothing rather than reading past it.
  if (first < 0 || count <= 0 || first >= entryCount) return;
  const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{first} + count, entryCount));
  const AVCodecID codecId = codecContext()->codec_id;
  const bool ratesDiffer = outputRate_ != sourceRate_;
  const bool carriedHistory =
      resume != nullptr && (codecId == AV_CODEC_ID_VORBIS || codecId == AV_CODEC_ID_OPUS) && ratesDiffer;

  std::int32_t start = 0;
  if (carriedHistory) {
    start = std::max(first - kCarriedWarmUpEntries, 0);
  } else {
    std::int32_t back = prerollPackets(codecId);
    if (ratesDiffer) {
      std::int64_t sum = 0;
      std::int32_t counted = 0;
      for (std::int32_t k = first - 1; k >= 0; --k) {
        sum += entries[static_cast<std::size_t>(k)].decodedSamples;
        ++counted;
        if (sum >= kResampleWarmUpSamples) break;
      }
      back = std::max(back, counted);
    }
    start = first - std::min(back, first);
  }
  while (start > 0 && !entries[static_cast<std::size_t>(start)].hasPts) --start;

  const std::int64_t target = entries[static_cast<std::size_t>(first)].pts;
  bool stampedStart = true;
  for (std::int32_t k = first; k < std::min(end, first + kStampedStartEntries); ++k) {
    if (!entries[static_cast<std::size_t>(k)].hasPts) stampedStart = false;
  }
  // An MPEG audio demuxer seeks by time to an estimated byte position that can land after the
  // wanted frame, leaving the decoder without its warm-up (its bit reservoir); it is asked for a
  // few entries earlier, and frames before `start` only warm the decoder up.
  std::int32_t seekEntry = start;
  if (isMpegAudio(codecId) && stampedStart) {
    seekEntry = std::max(start - kMpegSeekMargin, 0);
    while (seekEntry > 0 && !entries[static_cast<std::size_t>(seekEntry)].hasPts) --seekEntry;
  }
  const FramePacket& startEntry = entries[static_cast<std::size_t>(start)];
  if (start > 0) {
    const FramePacket& entry = entries[static_cast<std::size_t>(seekEntry)];
    if (entry.position > 0 && (!entry.hasPts || isAdpcmSeekedByBytes(codecId))) {
      av_seek_frame(formatContext(), -1, entry.position, AVSEEK_FLAG_BYTE);
    } else {
      av_seek_frame(formatContext(), stream, entry.pts, AVSEEK_FLAG_BACKWARD);
    }
    avcodec_flush_buffers(codecContext());
  }
  resampler_.reset(makeResampler(outputRate_));

  bool primedFromResume = false;
  if (ratesDiffer && start > 0) {
    std::int64_t carried = 0;
    std::int64_t position = 0;
    if (resume != nullptr) {
      carried = resume->sampleCount;
      position = resume->inputPosition;
      if (!carriedHistory && !isWma(codecId)) {
        for (std::int32_t k = start; k < first; ++k) position -= entries[static_cast<std::size_t>(k)].decodedSamples;
        position = std::max<std::int64_t>(position, 0);
      }
    } else {
      for (std::int32_t k = 0; k < start; ++k) position += entries[static_cast<std::size_t>(k)].decodedSamples;
    }
    if (position - carried > 0) {
      const std::int64_t step = sourceRate_ / std::gcd(sourceRate_, outputRate_);
      const std::int64_t phase = (position - carried) % step;
      if (phase >= 1) feedSilence(phase);
    }
    if (carried > 0 && resume != nullptr) {
      feedCarried(*resume);
      primedFromResume = true;
    }
  }

  const bool feedDropped = !carriedHistory && !(primedFromResume && isWma(codecId));
  bool flushed = false;
  bool started = false;
  bool ended = false;
  std::int64_t received = 0;
  std::int32_t kept = 0;
  const std::int32_t wanted = end - first;
  while (nextFrame(stream, flushed) == 1) {
    const AVFrame& frame = *frame_;
    const bool hasPts = frame.pts != AV_NOPTS_VALUE;
    const std::int64_t index = received++;
    if (flushed) {
      keep(frame);
      continue;
    }
    if (!started) {
      bool drop = false;
      if (carriedHistory) {
        drop = hasPts && frame.pts < target;
      } else if (stampedStart && hasPts) {
        drop = frame.pts < target;
      } else {
        drop = index < first - start;
      }
      if (drop) {
        const bool beforeStart = seekEntry < start && hasPts && startEntry.hasPts && frame.pts < startEntry.pts;
        if (feedDropped && !beforeStart) dropThroughResampler(frame);
        continue;
      }
      started = true;
    }
    if (kept >= wanted) {
      ended = true;
      break;
    }
    keep(frame);
    ++kept;
  }
  if (!ended) drainResampler();
  refuseFormatChange();
  frames_ = planes_.empty() ? 0 : static_cast<std::int32_t>(planes_[0].size());
}

void AudioPacketDecoder::decodeRange(std::int64_t startPts, std::int64_t endPts) {
  const int stream = beginDecode();
  const AVRational timeBase = formatContext()->streams[stream]->time_base;
  const std::int64_t expected = startPts < endPts ? av_rescale_q(endPts - startPts, timeBase, AVRational{1, outputRate_}) : 0;
  const std::int64_t limit = std::int64_t{outputRate_} * 10 + 2 * expected;
  if (startPts > 0) {
    const int frameSize = codecContext()->frame_size > 0 ? codecContext()->frame_size : 1152;
    const std::int64_t oneFrame = av_rescale_q(frameSize, AVRational{1, sourceRate_}, timeBase);
    const int preroll = prerollPackets(codecContext()->codec_id);
    const std::int64_t back = preroll == 0 ? 0 : std::max<std::int64_t>(oneFrame, 1) * (preroll + 8);
    av_seek_frame(formatContext(), stream, std::max<std::int64_t>(startPts - back, 0), AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(codecContext());
  }
  resampler_.reset(makeResampler(outputRate_));
  auto held = [this] { return planes_.empty() ? std::int64_t{0} : static_cast<std::int64_t>(planes_[0].size()); };

  bool flushed = false;
  bool started = false;
  bool ended = false;
  while (nextFrame(stream, flushed) == 1) {
    const AVFrame& frame = *frame_;
    const bool hasPts = frame.pts != AV_NOPTS_VALUE;
    if (flushed) {
      if ((hasPts && frame.pts > endPts) || held() > limit) break;
      keep(frame);
      continue;
    }
    if (!started) {
      if (hasPts && frame.pts < startPts) {
        dropThroughResampler(frame);
        continue;
      }
      started = true;
    }
    if (hasPts && frame.pts > endPts) {
      ended = true;
      break;
    }
    keep(frame);
    if (held() > limit) {
      ended = true;
      break;
    }
  }
  if (!ended) drainResampler();
  refuseFormatChange();
  frames_ = static_cast<std::int32_t>(held());
}

}  // namespace tessaro::audio_engine::codec
