#include "engine/codec/decoding/audio_packet_decoder.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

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
  return codec == AV_CODEC_ID_OPUS || isWma(codec);
}

AudioPacketDecoder::AudioPacketDecoder(const SourceFile& source, int outputRate, int threads)
    : AudioBase(source, threads), outputRate_(outputRate) {
  converter_ = makeResampler(outputRate);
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
  firstPts_ = -1;
  lastPts_ = -1;
  frames_ = 0;
  linedUp_ = true;
  lastConvertedKept_ = false;
  priming_ = {};
  lastFrameSamples_ = codecContext()->frame_size > 0 ? codecContext()->frame_size : 0;
  return stream;
}

void AudioPacketDecoder::resampleFrame(const AVFrame& frame, bool kept) {
  if (!takesFrame(frame)) return;
  // The tail of the part before belongs to its last frame: kept with it, or dropped with it.
  if (converter_->startsNewPart(frame) && lastConvertedKept_) drainResampler();
  const FrameConverter::Sink append = [this](const float* samples, std::int64_t frames) {
    appendToPlanes(samples, frames, planes_);
  };
  converter_->convert(frame, kept ? append : FrameConverter::Sink{});
  lastConvertedKept_ = kept;
}

void AudioPacketDecoder::endBefore(const AVFrame& next) {
  if (lastConvertedKept_ && takesFrame(next) && converter_->startsNewPart(next)) drainResampler();
}

void AudioPacketDecoder::drainResampler() {
  converter_->drain([this](const float* samples, std::int64_t frames) { appendToPlanes(samples, frames, planes_); });
}

void AudioPacketDecoder::feedSilence(const AVFrame& like, std::int64_t samples) {
  if (FrameHandle silence = silentFrameLike(like, samples)) converter_->convert(*silence, {});
}

void AudioPacketDecoder::feedCarried(const AVFrame& like, const ResumePoint& resume) {
  const auto format = static_cast<AVSampleFormat>(like.format);
  const int channels = like.ch_layout.nb_channels;
  const int samples = resume.sampleCount;
  const auto bytesPerSample = static_cast<std::size_t>(av_get_bytes_per_sample(format));
  const std::size_t channelBytes = static_cast<std::size_t>(samples) * bytesPerSample;
  if (resume.carriedSamples.size() < static_cast<std::size_t>(channels)) return;
  for (int channel = 0; channel < channels; ++channel) {
    if (resume.carriedSamples[static_cast<std::size_t>(channel)].size() < channelBytes) return;
  }
  FrameHandle carried = silentFrameLike(like, samples);
  if (!carried) return;
  if (av_sample_fmt_is_planar(format)) {
    for (int channel = 0; channel < channels; ++channel) {
      std::memcpy(carried->extended_data[channel], resume.carriedSamples[static_cast<std::size_t>(channel)].data(), channelBytes);
    }
  } else {
    for (int i = 0; i < samples; ++i) {
      for (int channel = 0; channel < channels; ++channel) {
        std::memcpy(carried->data[0] + (static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)) * bytesPerSample,
                    resume.carriedSamples[static_cast<std::size_t>(channel)].data() + static_cast<std::size_t>(i) * bytesPerSample,
                    bytesPerSample);
      }
    }
  }
  converter_->convert(*carried, {});
}

void AudioPacketDecoder::prime(const AVFrame& frame, std::int32_t entry) {
  if (!priming_.pending) return;
  priming_.pending = false;
  // A part at the output rate is copied, not resampled: there is no phase to give it.
  if (!takesFrame(frame) || frame.sample_rate == outputRate_ || frame.sample_rate < 1) return;
  const std::vector<FramePacket>& entries = *priming_.entries;
  const ResumePoint* resume = priming_.resume;
  const std::int64_t step = frame.sample_rate / std::gcd(frame.sample_rate, outputRate_);
  if (priming_.fromResume) {
    // The carried samples are the history that the frames before `first` left.
    const std::int64_t position = resume->inputPosition - resume->sampleCount;
    if (position > 0 && position % step >= 1) feedSilence(frame, position % step);
    if (resume->sampleCount > 0) feedCarried(frame, *resume);
    return;
  }
  // The decoded frames from `entry` on are the history; only the phase is set here, from the
  // samples of the part before the entry.
  std::int64_t position = 0;
  if (resume != nullptr) {
    position = resume->inputPosition;
    for (std::int32_t k = entry; k < priming_.first; ++k) position -= entries[static_cast<std::size_t>(k)].decodedSamples;
    position = std::max<std::int64_t>(position, 0);
  } else {
    for (std::int32_t k = 0; k < entry; ++k) position += entries[static_cast<std::size_t>(k)].decodedSamples;
  }
  if (position % step >= 1) feedSilence(frame, position % step);
}

int AudioPacketDecoder::nextFrame(int stream, bool& flushed) {
  AVCodecContext* codec = codecContext();
  while (true) {
    av_frame_unref(frame_.get());
    const int received = avcodec_receive_frame(codec, frame_.get());
    if (received == 0) {
      if (!takesFrame(*frame_)) continue;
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
  prime(frame, priming_.first);
  resampleFrame(frame, true);
}

void AudioPacketDecoder::decodePackets(std::int32_t first, std::int32_t count, const std::vector<FramePacket>& entries,
                                       const ResumePoint* resume) {
  const int stream = beginDecode();
  const auto entryCount = static_cast<std::int64_t>(entries.size());
  // A run outside the table decodes nothing rather than reading past it.
  if (first < 0 || count <= 0 || first >= entryCount) return;
  const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{first} + count, entryCount));
  const AVCodecID codecId = codecContext()->codec_id;
  // A resume point says that frames before `first` were resampled, whatever the codec's own rate
  // (a source's later part can be at another rate than its first).
  const bool resamples = outputRate_ != sourceRate_ || resume != nullptr;
  // The codecs that resume from carried samples take their resampler's history from the resume
  // point (Opus even from a point that carries none, at its part's start); every other codec from
  // the entries it decodes before `first`, which hold as much history as any filter takes in.
  const bool fromCarried = resume != nullptr && resumesFromCarriedSamples(codecId);
  const bool carriedHistory = fromCarried && codecId == AV_CODEC_ID_OPUS;
  const bool historyFromResume = carriedHistory || (fromCarried && resume->sampleCount > 0);

  std::int32_t start = 0;
  if (carriedHistory) {
    start = std::max(first - kCarriedWarmUpEntries, 0);
  } else {
    std::int32_t back = prerollPackets(codecId);
    if (resamples) {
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
  converter_ = makeResampler(outputRate_);
  // A decode from the source's start needs no priming: its fresh resampler is the one a decode
  // from the start has there.
  priming_ = Priming{resamples && start > 0, historyFromResume, first, &entries, resume};

  const bool feedDropped = !historyFromResume;
  // The entry a dropped frame's time stamp names: a decoder may give nothing for the first packet
  // after a seek (Vorbis does), so the first frame fed need not be the start entry's.
  const auto stampedEntry = [&](std::int64_t pts) {
    for (std::int32_t k = start; k < first; ++k) {
      if (entries[static_cast<std::size_t>(k)].hasPts && entries[static_cast<std::size_t>(k)].pts == pts) return k;
    }
    return start;
  };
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
      const bool byPts = carriedHistory ? hasPts : stampedStart && hasPts;
      if (byPts) {
        drop = frame.pts < target;
      } else if (!carriedHistory) {
        drop = index < first - start;
      }
      if (drop) {
        // A seek lands on a packet at or before the one asked for (an Ogg page can hold many):
        // what comes before the warm-up's first entry only warms the decoder up, so that the
        // resampler's phase counts from that entry.
        const bool beforeStart = hasPts && startEntry.hasPts && frame.pts < startEntry.pts;
        if (feedDropped && !beforeStart) {
          prime(frame, byPts ? stampedEntry(frame.pts)
                             : static_cast<std::int32_t>(std::min<std::int64_t>(start + index, first)));
          resampleFrame(frame, false);
        }
        continue;
      }
      started = true;
    }
    if (kept >= wanted) {
      endBefore(frame);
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
  converter_ = makeResampler(outputRate_);
  auto held = [this] { return planes_.empty() ? std::int64_t{0} : static_cast<std::int64_t>(planes_[0].size()); };
  // After a seek, a fresh resampler has a phase of its own: frames it resamples are not those of a
  // decode from the start.
  auto linesUp = [&](const AVFrame& frame) {
    if (startPts > 0 && frame.sample_rate > 0 && frame.sample_rate != outputRate_) linedUp_ = false;
    return linedUp_;
  };

  bool flushed = false;
  bool started = false;
  bool ended = false;
  while (nextFrame(stream, flushed) == 1) {
    const AVFrame& frame = *frame_;
    const bool hasPts = frame.pts != AV_NOPTS_VALUE;
    const bool beforeStart = !flushed && !started && hasPts && frame.pts < startPts;
    if (!beforeStart) {
      started = true;
      if ((hasPts && frame.pts > endPts) || (flushed && held() > limit)) {
        if (!flushed) {
          endBefore(frame);
          ended = true;
        }
        break;
      }
    }
    if (!linesUp(frame)) {
      ended = true;
      break;
    }
    if (beforeStart) {
      resampleFrame(frame, false);
      continue;
    }
    keep(frame);
    if (!flushed && held() > limit) {
      ended = true;
      break;
    }
  }
  if (!ended) drainResampler();
  refuseFormatChange();
  frames_ = static_cast<std::int32_t>(held());
}

}  // namespace tessaro::audio_engine::codec
