#include "engine/codec/ffmpeg/audio_packet_sample.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdint>

#include "common/media-input/media_input.h"
#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/av_handles.h"

namespace tessaro::audio_engine::codec {
namespace {

constexpr int kFirstPackets = 8;
constexpr int kInnerPoints = 3;  // at a quarter, a half and three quarters
constexpr int kLastPackets = 2;
// Packets read in search of one of the stream's, and from the last point on to the end.
constexpr int kPacketsPerLook = 64;
constexpr int kPacketsToTheEnd = 2000;
// How far before the end the search for the last packets starts, in bytes or in seconds.
constexpr std::int64_t kTailBytes = 65536;
constexpr std::int64_t kTailSeconds = 2;

class Sampler {
 public:
  Sampler(AVFormatContext* context, int stream) : context_(context), stream_(stream), packet_(av_packet_alloc()) {}

  bool ready() const noexcept { return packet_ != nullptr; }

  // The next packet of the stream, within `limit` packets read.
  bool next(int limit) {
    for (int read = 0; read < limit; ++read) {
      av_packet_unref(packet_.get());
      const int status = av_read_frame(context_, packet_.get());
      ended_ = status == AVERROR_EOF;
      if (status < 0) return false;
      if (packet_->stream_index == stream_) return true;
    }
    return false;
  }

  // Whether the last look ended at the end of the file, not at a read error or a limit.
  bool ended() const noexcept { return ended_; }

  void keep(std::vector<media::HeldFile::Range>& ranges) const {
    if (packet_->pos >= 0 && packet_->size > 0) ranges.push_back({packet_->pos, packet_->size});
  }

  // To a byte position where the format allows, else to a time of the stream (an index's seek).
  bool seek(double fraction, std::int64_t firstByte, std::int64_t fileSize, bool tail) {
    if ((context_->iformat->flags & AVFMT_NO_BYTE_SEEK) == 0) {
      std::int64_t target = firstByte + static_cast<std::int64_t>(fraction * static_cast<double>(fileSize - firstByte));
      if (tail) target = std::max(firstByte, fileSize - kTailBytes);
      return av_seek_frame(context_, stream_, target, AVSEEK_FLAG_BYTE) >= 0;
    }
    const AVStream* audio = context_->streams[stream_];
    if (audio->duration == AV_NOPTS_VALUE || audio->duration <= 0 || audio->time_base.num <= 0) return false;
    const std::int64_t start = audio->start_time == AV_NOPTS_VALUE ? 0 : audio->start_time;
    std::int64_t offset = static_cast<std::int64_t>(fraction * static_cast<double>(audio->duration));
    if (tail) {
      const std::int64_t lead = av_rescale_q(kTailSeconds, AVRational{1, 1}, audio->time_base);
      offset = std::max<std::int64_t>(0, audio->duration - lead);
    }
    return av_seek_frame(context_, stream_, start + offset, AVSEEK_FLAG_BACKWARD) >= 0;
  }

 private:
  AVFormatContext* context_;
  int stream_;
  PacketHandle packet_;
  bool ended_ = false;
};

}  // namespace

AudioPacketSample sampleAudioPackets(const std::shared_ptr<const media::HeldFile>& file) noexcept {
  std::vector<media::HeldFile::Range> ranges;
  std::vector<media::HeldFile::Range> tail;
  try {
    media::MediaInputOptions options;
    options.formatOptions = {{"analyzeduration", "0"}};
    options.format = probeBehindId3(*file);
    // A look reads a few packets here and there: a small buffer reads little more than them.
    options.ioBufferSize = 4096;
    media::MediaInput input = media::MediaInput::openHeld(file, options);
    AVFormatContext* context = input.context();
    if (avformat_find_stream_info(context, nullptr) < 0) return {};
    const int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return {};
    // An index or table of contents, not a read through the file, finds the times sought.
    context->flags |= AVFMT_FLAG_FAST_SEEK;
    Sampler sampler(context, stream);
    if (!sampler.ready()) return {};
    for (int i = 0; i < kFirstPackets && sampler.next(kPacketsPerLook); ++i) sampler.keep(ranges);
    if (ranges.empty()) return {};
    const std::int64_t firstByte = ranges.front().offset;
    const auto fileSize = static_cast<std::int64_t>(file->size());
    for (int point = 1; point <= kInnerPoints; ++point) {
      const double fraction = static_cast<double>(point) / (kInnerPoints + 1);
      if (sampler.seek(fraction, firstByte, fileSize, false) && sampler.next(kPacketsPerLook)) sampler.keep(ranges);
    }
    if (sampler.seek(1.0, firstByte, fileSize, true)) {
      int read = 0;
      for (; read < kPacketsToTheEnd && sampler.next(kPacketsPerLook); ++read) {
        sampler.keep(tail);
        if (tail.size() > kLastPackets) tail.erase(tail.begin());
      }
      // Packets that stop short of the end are not the last ones.
      if (read == kPacketsToTheEnd || !sampler.ended()) tail.clear();
    }
  } catch (...) {
    // A file FFmpeg cannot read has no audio to rely on; its readers fail on their own.
    tail.clear();
  }
  // Only what lies within the file as it was opened.
  const auto end = static_cast<std::int64_t>(file->size());
  const auto within = [end](std::vector<media::HeldFile::Range>& kept) {
    std::erase_if(kept, [end](const media::HeldFile::Range& range) { return range.offset >= end; });
    for (media::HeldFile::Range& range : kept) range.length = std::min(range.length, end - range.offset);
  };
  within(ranges);
  within(tail);
  AudioPacketSample sample;
  if (!ranges.empty() && !tail.empty()) {
    const std::int64_t from = ranges.front().offset;
    const std::int64_t to = tail.back().offset + tail.back().length;
    if (to > from) sample.audio = media::HeldFile::Range{from, to - from};
  }
  ranges.insert(ranges.end(), tail.begin(), tail.end());
  sample.packets = std::move(ranges);
  return sample;
}

}  // namespace tessaro::audio_engine::codec
