/*
 * Opens a local file or a stream URL with FFmpeg and keeps the demuxer and decoder that readers
 * pull frames through. The constructor takes the held-file or the stream route, each of which ends
 * by reading the stream information, and then openCodec sets up a decoder for the best audio
 * stream. Local opens share one process-wide table of file stamps, guarded by a mutex, which lets
 * an unchanged PCM WAV open with less probing. While decoding, takesFrame filters frames and
 * remembers a change of sample format, which refuseFormatChange later turns into an exception.
 */
#include "engine/codec/ffmpeg/audio_base.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/long-paths/local_file.h"
#include "common/media-input/media_input_error.h"
#include "engine/codec/ffmpeg/audio_context_exception.h"
#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/codec/ffmpeg/source_cursor.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/core/system/files.h"
#include "platform/os/threads/processor_affinity.h"

namespace tessaro::audio_engine::codec {
namespace {

constexpr int kStreamIoBufferSize = 131072;
// Serves twice: as the tag size from which probeBehindId3 steps in, and as the amount it reads
// from behind the tag.
constexpr std::size_t kId3ProbeBytes = 1048576;
// FFmpeg's probing may read past the data it is given, so the buffer ends in this many extra zero
// bytes.
constexpr std::size_t kProbePadding = 32;

// Paths that last opened as WAV with a PCM codec, so that the next open of the unchanged file
// skips FFmpeg's format probe. Entries are replaced, never removed.
struct KnownPcmWavFiles {
  // Guards stamps, since readers on different threads can open files at once. It is held just for
  // the lookup and the store, not while FFmpeg opens the file.
  std::mutex mutex;
  std::map<std::string, core::FileStamp> stamps;
};

// The function-local static is built on first use, which C++ makes thread-safe, and then serves
// the whole process.
KnownPcmWavFiles& knownPcmWavFiles() {
  static KnownPcmWavFiles files;
  return files;
}

int hardwareThreads() { return platform::os::allowedProcessorCount(); }

std::vector<std::pair<std::string, std::string>> quickAnalysis() { return {{"analyzeduration", "0"}}; }

}  // namespace

AudioBase::AudioBase() { av_log_set_level(AV_LOG_QUIET); }

AudioBase::AudioBase(const SourceFile& source, int threads) : source_(source.path) {
  av_log_set_level(AV_LOG_QUIET);
  // The destructor does not run for a constructor that throws, so whatever was opened up to then
  // has to be closed here.
  try {
    if (source.held) {
      openHeldInput(source.held);
    } else {
      openInput(source.path);
    }
    openCodec(threads);
  } catch (...) {
    close();
    throw;
  }
}

AudioBase::~AudioBase() { close(); }

void AudioBase::openInput(const std::string& path) {
  if (streaming::isStreamUrl(path)) {
    openStreamInput(path);
    return;
  }
  openHeldInput(holdSourceFile(path).held);
}

// Picks the demuxer before opening: WAV when the table knows this file, the format found behind a
// large ID3 tag when there is one, and otherwise null, which leaves the choice to the normal
// probe. A first successful open of a PCM WAV ends by storing its stamp.
void AudioBase::openHeldInput(std::shared_ptr<const media::HeldFile> file) {
  const std::string& path = file->path();
  media::MediaInputOptions options;
  options.formatOptions = quickAnalysis();
  const core::FileStamp stamp = stampOf(*file);
  bool known = false;
  {
    KnownPcmWavFiles& files = knownPcmWavFiles();
    std::lock_guard lock(files.mutex);
    const auto found = files.stamps.find(path);
    // Size and write time must both match. A file rewritten under the same path fails this test
    // and goes through the full probe again.
    known = found != files.stamps.end() && found->second.size == stamp.size &&
            found->second.lastWriteTime == stamp.lastWriteTime;
  }
  if (known) {
    // With the format already named there is little left to detect, so the probe is kept to 32
    // bytes.
    options.formatOptions.emplace_back("probesize", "32");
    options.format = av_find_input_format("wav");
  } else {
    options.format = probeBehindId3(*file);
  }
  try {
    input_.emplace(media::MediaInput::openHeld(file, options));
  } catch (const media::MediaInputError& error) {
    if (error.stage() == media::MediaInputError::Stage::AllocateFormatContext) {
      throw AudioContextException("Could not allocate format context");
    }
    throw inputOpenFailure(path, stamp, error.code());
  }
  // Moving the pointer keeps the file object alive in file_, so the reference path, which points
  // into that object, can still be used for the store below.
  file_ = std::move(file);
  if (avformat_find_stream_info(formatContext(), nullptr) < 0) {
    close();
    throw AudioContextException("Could not find stream information");
  }
  if (known) return;
  const AVFormatContext* context = formatContext();
  if (context->iformat == nullptr || std::strcmp(context->iformat->name, "wav") != 0) return;
  const int stream = bestAudioStream();
  if (stream < 0) return;
  const char* codecName = avcodec_get_name(context->streams[stream]->codecpar->codec_id);
  // Compares from the first character, so "pcm_s16le" is recorded while "adpcm_ms" is not.
  if (codecName == nullptr || std::strncmp(codecName, "pcm_", 4) != 0) return;
  KnownPcmWavFiles& files = knownPcmWavFiles();
  std::lock_guard lock(files.mutex);
  files.stamps[path] = stamp;
}

void AudioBase::openStreamInput(const std::string& url) {
  std::string error;
  std::shared_ptr<codec::ByteSource> source = streaming::openStream(url, error);
  if (!source) throw AudioContextException("Could not open " + url + ": " + error);
  media::MediaInputOptions options;
  options.formatOptions = quickAnalysis();
  options.ioBufferSize = kStreamIoBufferSize;
  try {
    // The cursor takes over this function's reference to the source and is itself handed to the
    // input, so nothing here has to release it.
    input_.emplace(media::MediaInput::openSource(std::make_unique<SourceCursor>(std::move(source)), options));
  } catch (const media::MediaInputError& failure) {
    switch (failure.stage()) {
      case media::MediaInputError::Stage::AllocateIoBuffer:
        throw AudioContextException("Could not allocate AVIO context buffer");
      case media::MediaInputError::Stage::AllocateIoContext:
        throw AudioContextException("Could not allocate AVIO context");
      case media::MediaInputError::Stage::AllocateFormatContext:
        throw AudioContextException("Could not allocate format context");
      case media::MediaInputError::Stage::Open:
        break;
    }
    throw AudioContextException("Could not open input: " + url);
  }
  if (avformat_find_stream_info(formatContext(), nullptr) < 0) {
    close();
    throw AudioContextException("Could not find stream information");
  }
}

// Gives -1 without an input and FFmpeg's negative error code when no audio stream is found, so
// callers test for below zero.
int AudioBase::bestAudioStream() const noexcept {
  AVFormatContext* context = formatContext();
  if (context == nullptr) return -1;
  return av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

void AudioBase::openCodec(int threads) {
  const int stream = bestAudioStream();
  if (stream < 0) throw AudioContextException("Could not find audio stream");
  const AVStream* audio = formatContext()->streams[stream];
  const AVCodec* decoder = avcodec_find_decoder(audio->codecpar->codec_id);
  if (decoder == nullptr) throw AudioContextException("Could not find codec");
  // Stored in the member at once, so that close() frees the context if one of the later steps
  // throws.
  codec_ = avcodec_alloc_context3(decoder);
  if (codec_ == nullptr) throw AudioContextException("Could not allocate codec context");
  if (avcodec_parameters_to_context(codec_, audio->codecpar) < 0) {
    throw AudioContextException("Could not copy codec parameters to context");
  }
  codec_->pkt_timebase = audio->time_base;
  codec_->thread_count = threads > 0 ? threads : hardwareThreads();
  if (avcodec_open2(codec_, decoder, nullptr) < 0) throw AudioContextException("Could not open codec");
  // Kept apart from the context because takesFrame compares each frame with the format as it was
  // at opening.
  streamFormat_ = codec_->sample_fmt;
}

// Frees the old context first, so a pointer taken earlier from codecContext() is invalid
// afterwards. If openCodec throws, the object has no usable decoder.
void AudioBase::reopenCodec(int threads) {
  avcodec_free_context(&codec_);
  openCodec(threads);
}

// Needs an open decoder: codec_ is dereferenced without a test, so this cannot be called on an
// object built without input.
std::unique_ptr<FrameConverter> AudioBase::makeResampler(int outputRate) const {
  return std::make_unique<FrameConverter>(codec_->ch_layout, streamFormat_, codec_->sample_rate, outputRate,
                                          codec_->ch_layout.nb_channels, source_);
}

bool AudioBase::isPcm() const noexcept {
  // FFmpeg numbers its PCM codecs from 0x10000 and starts the ADPCM ones at 0x11000, which this
  // range leaves out.
  return codec_ != nullptr && codec_->codec_id >= 0x10000 && codec_->codec_id <= 0x10FFF;
}

bool AudioBase::takesFrame(const AVFrame& frame) noexcept {
  const int channels = frame.ch_layout.nb_channels;
  if (channels < 1) return false;
  if (frame.format != streamFormat_) {
    int none = AV_SAMPLE_FMT_NONE;
    // Stores the format only while none has been stored. If s16 and later s32 frames turn up in an
    // fltp stream, s16 stays the one reported.
    changedFormat_.compare_exchange_strong(none, frame.format);
    return false;
  }
  return frameHasData(*this, frame, channels);
}

void AudioBase::refuseFormatChange() const {
  const int changed = changedFormat_.load();
  if (changed == AV_SAMPLE_FMT_NONE) return;
  const auto name = [](int format) {
    const char* text = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return std::string(text != nullptr ? text : "unknown");
  };
  throw AudioContextException("The audio's sample format changes within the stream (" + name(streamFormat_) + ", then " +
                              name(changed) + ")");
}

void AudioBase::rewind() {
  const int stream = bestAudioStream();
  if (stream < 0) return;
  av_seek_frame(formatContext(), stream, 0, AVSEEK_FLAG_BACKWARD);
  // Without the flush the decoder could still return samples from packets sent before the seek.
  if (codec_ != nullptr) avcodec_flush_buffers(codec_);
}

int AudioBase::readFailure(int code) const noexcept {
  const AVFormatContext* context = formatContext();
  // The I/O context is asked first because a demuxer can report a plain end of file after a read
  // that failed. With code AVERROR_EOF and a pending EIO, the result is EIO rather than 0.
  if (context != nullptr && context->pb != nullptr && context->pb->error < 0 && context->pb->error != AVERROR_EOF) {
    return context->pb->error;
  }
  // Demuxers end with "invalid data" where damaged bytes end a file; only I/O failures break it.
  if (code == AVERROR_EOF || code == AVERROR_INVALIDDATA || code >= 0) return 0;
  return code;
}

std::string AudioBase::readFailureText(int failure) const {
  return "Could not read the input (" + avErrorText(failure) + "): " + source_;
}

// Goes from user to used: the decoder, then the input, then the file that the input reads.
// Repeated calls do no harm, as each step leaves its member empty.
void AudioBase::close() noexcept {
  avcodec_free_context(&codec_);
  input_.reset();
  file_.reset();
}

bool frameHasData(const AudioBase& reader, const AVFrame& frame, int channels) noexcept {
  const AVCodecContext* codec = reader.codecContext();
  const auto format = static_cast<AVSampleFormat>(codec != nullptr ? codec->sample_fmt : frame.format);
  if (!av_sample_fmt_is_planar(format)) return frame.data[0] != nullptr;
  // A frame with fewer planes than asked for cannot be read as that many channels.
  if (frame.extended_data == nullptr || channels > frame.ch_layout.nb_channels) return false;
  // Planes are taken from extended_data because data has room for just eight, while a planar frame
  // can have more channels.
  for (int channel = 0; channel < channels; ++channel) {
    if (frame.extended_data[channel] == nullptr) return false;
  }
  return true;
}

double durationSeconds(const AVFormatContext& context, int stream) noexcept {
  if (stream >= 0 && static_cast<unsigned>(stream) < context.nb_streams) {
    const AVStream* audio = context.streams[stream];
    if (audio->duration != AV_NOPTS_VALUE && audio->time_base.den >= 1) {
      // Ticks times the time base: 441000 ticks of 1/44100 give 10 seconds.
      return static_cast<double>(audio->duration) * audio->time_base.num / audio->time_base.den;
    }
  }
  // The container counts in microseconds, so 12500000 gives 12.5 seconds.
  if (context.duration != AV_NOPTS_VALUE) return static_cast<double>(context.duration) / 1000000.0;
  return 0.0;
}

std::string sizeText(std::uint64_t bytes) {
  char text[64];
  if (bytes <= 1023) {
    std::snprintf(text, sizeof text, "%ju bytes", static_cast<std::uintmax_t>(bytes));
  } else if (bytes <= 1048575) {
    std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  }
  return text;
}

std::string describeFormat(const AVChannelLayout& layout, AVSampleFormat format, int rate) {
  std::string text = std::to_string(layout.nb_channels) + " channels";
  // A layout of unspecified order has a channel count but no named positions, so the text stops at
  // the count.
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    char description[64] = {};
    if (av_channel_layout_describe(&layout, description, sizeof description) >= 0) {
      text += " (" + std::string(description) + ")";
    }
  }
  const char* name = av_get_sample_fmt_name(format);
  text += ", " + std::string(name != nullptr ? name : "no sample format") + ", " + std::to_string(rate) + " Hz";
  return text;
}

const AVInputFormat* probeBehindId3(const std::string& path) {
  std::shared_ptr<const media::HeldFile> file;
  try {
    file = media::HeldFile::open(path);
  } catch (...) {
    return nullptr;
  }
  return file ? probeBehindId3(*file) : nullptr;
}

const AVInputFormat* probeBehindId3(const media::HeldFile& file) {
  unsigned char header[10];
  if (file.readUpTo(0, header, sizeof header) != sizeof header) return nullptr;
  if (std::memcmp(header, "ID3", 3) != 0) return nullptr;
  // Each size byte of an ID3v2 tag carries seven bits, so a set top bit means this is not a valid
  // tag header.
  for (int i = 6; i < 10; ++i) {
    if (header[i] >= 0x80) return nullptr;
  }
  // Joins four groups of seven bits. The bytes 00 40 00 00 give 64 << 14 = 1048576, and with the
  // 10-byte header the tag ends at 1048586.
  const std::uint64_t tagSize = (std::uint64_t{header[6]} << 21) | (std::uint64_t{header[7]} << 14) |
                                (std::uint64_t{header[8]} << 7) | std::uint64_t{header[9]};
  // Flag 0x10 announces a footer of another 10 bytes, which the stored size does not count.
  const std::uint64_t tagEnd = 10 + tagSize + ((header[5] & 0x10) != 0 ? 10 : 0);
  if (tagEnd + 16 < kId3ProbeBytes) return nullptr;
  std::vector<unsigned char> bytes(kId3ProbeBytes + kProbePadding, 0);
  const std::size_t read = file.readUpTo(static_cast<std::int64_t>(tagEnd), bytes.data(), kId3ProbeBytes);
  if (read == 0) return nullptr;
  AVProbeData probe{};
  probe.filename = file.path().c_str();
  probe.buf = bytes.data();
  probe.buf_size = static_cast<int>(read);
  const AVInputFormat* format = av_probe_input_format(&probe, 1);
  // A format that the guarded input would refuse is left to FFmpeg's own probe.
  if (format == nullptr ||
      av_match_list(format->name, media::MediaInput::allowedDemuxers(media::DemuxerSet::Audio), ',') <= 0) {
    return nullptr;
  }
  return format;
}

}  // namespace tessaro::audio_engine::codec
