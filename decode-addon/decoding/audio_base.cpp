/*
 * Opens audio from a file or from bytes in memory and leaves an FFmpeg demuxer and an opened
 * decoder behind. Both constructors first look for a format hidden behind a large ID3v2 tag, then
 * open the input, read the stream information and open the decoder, in that order, because each
 * step uses the result of the one before. FFmpeg and input failures on the way become
 * AudioContextException. The file path also holds a shared GuardedRead, from which the file's
 * stamp is taken, while the memory path may first skip junk before the audio.
 */
#include "decode-addon/decoding/audio_base.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

#include "common/file-replacement/stalled_rewrite.h"
#include "common/file-replacement/unmended_rewrite.h"
#include "common/long-paths/local_file.h"
#include "common/media-input/media_input_error.h"
#include "decode-addon/decoding/audio_context_exception.h"
#include "decode-addon/decoding/guarded_file_source.h"
#include "decode-addon/decoding/memory_reader.h"
#include "decode-addon/files/guarded_read.h"
#include "decode-addon/files/read_attempt.h"
#include "platform/os/threads/processor_affinity.h"

namespace {

using tessaro::media::MediaInput;
using tessaro::media::MediaInputError;
using tessaro::media::MediaInputOptions;

constexpr std::size_t kProbeBytes = 1048576;
// Compared with the whole tag length, header included. A tag this long leaves at most 16 bytes of
// a 1 MiB probe window for the audio behind it (1048576 - 1048560).
constexpr std::uint64_t kLargeTagBytes = 1048560;
// A hostile buffer can hold a signature at every offset; probing stops after this many candidates.
constexpr int kMaxStartProbes = 16;
constexpr int kIoBufferSize = 131072;

// A byte pattern and its distance from the start of the format's data. Only the first length bytes
// are compared, so the fourth byte of the ID3 entry is mere filler, and ftyp is found 4 bytes
// after the start it marks.
struct Signature {
  std::array<std::uint8_t, 4> bytes;
  std::size_t length;
  std::size_t offset;
};

constexpr Signature kSignatures[] = {
    {{'O', 'g', 'g', 'S'}, 4, 0},       {{'f', 'L', 'a', 'C'}, 4, 0}, {{'R', 'I', 'F', 'F'}, 4, 0},
    {{'F', 'O', 'R', 'M'}, 4, 0},       {{'I', 'D', '3', 0}, 3, 0},   {{'f', 't', 'y', 'p'}, 4, 4},
    {{0x1A, 0x45, 0xDF, 0xA3}, 4, 0},   {{0x30, 0x26, 0xB2, 0x75}, 4, 0},
    {{'w', 'v', 'p', 'k'}, 4, 0},       {{'M', 'A', 'C', ' '}, 4, 0}, {{'.', 's', 'n', 'd'}, 4, 0},
    {{'M', 'P', 'C', 'K'}, 4, 0},
};

// Up to 1 MiB of bytes followed by the zero padding that FFmpeg's probes require.
std::vector<std::uint8_t> probeBuffer(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t count = std::min(size, kProbeBytes);
  std::vector<std::uint8_t> buffer(count + AVPROBE_PADDING_SIZE, 0);
  std::memcpy(buffer.data(), bytes, count);
  return buffer;
}

// Scores the bytes as if a file began here; the score stays 0 when no format is recognised. Each
// call copies up to 1 MiB, which is why callers limit how often they probe.
int probeScoreAt(const std::uint8_t* bytes, std::size_t size) {
  std::vector<std::uint8_t> buffer = probeBuffer(bytes, size);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = buffer.data();
  // The padding must be present in the buffer but not counted in the size.
  probe.buf_size = static_cast<int>(buffer.size() - AVPROBE_PADDING_SIZE);
  int score = 0;
  av_probe_input_format3(&probe, 1, &score);
  return score;
}

// Needs 10 readable bytes. The size is stored in four bytes of 7 bits each, so a set top bit means
// this is no valid tag and gives 0. Size bytes 0, 0, 2, 1 make 2 * 128 + 1 = 257, and the 10-byte
// header brings the result to 267.
std::uint64_t id3TagLength(const std::uint8_t* header) {
  for (int i = 6; i < 10; ++i) {
    if (header[i] & 0x80) return 0;
  }
  std::uint64_t length = (std::uint64_t(header[6]) << 21) | (std::uint64_t(header[7]) << 14) |
                         (std::uint64_t(header[8]) << 7) | std::uint64_t(header[9]);
  length += 10;
  // This flag announces a footer of another 10 bytes, which the stored size leaves out; the 267
  // above would become 277.
  if (header[5] & 0x10) length += 10;
  return length;
}

// A file whose ID3v2 tag is so large that FFmpeg's own probe would see only the tag gets its format
// probed from the data behind the tag. Any failure leaves the probe to FFmpeg.
const AVInputFormat* probeFileAfterId3Tag(GuardedRead& file) {
  // Turns a failed read and one without a value into a count of 0, so the checks below handle them
  // like the end of the file.
  const auto readAt = [&file](std::uint64_t offset, std::uint8_t* bytes, std::size_t count) -> std::size_t {
    try {
      return file.read(offset, std::span<std::byte>(reinterpret_cast<std::byte*>(bytes), count)).value_or(0);
    } catch (const std::system_error&) {
      return 0;
    }
  };
  std::uint8_t header[10];
  if (readAt(0, header, sizeof header) != sizeof header) return nullptr;
  if (std::memcmp(header, "ID3", 3) != 0) return nullptr;
  const std::uint64_t tagLength = id3TagLength(header);
  if (tagLength < kLargeTagBytes) return nullptr;
  // Zeroed in full, so even a short read is followed by the padding the probe needs.
  std::vector<std::uint8_t> buffer(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
  const std::size_t count = readAt(tagLength, buffer.data(), kProbeBytes);
  if (count == 0) return nullptr;
  AVProbeData probe{};
  probe.filename = file.path().c_str();
  probe.buf = buffer.data();
  probe.buf_size = static_cast<int>(count);
  return av_probe_input_format(&probe, 1);
}

const AVInputFormat* probeBytesAfterId3Tag(const std::uint8_t* bytes, std::size_t size) {
  const std::uint64_t tagLength = AudioBase::id3v2TagSize(bytes, size);
  // The tag length comes from the data and may exceed it; without the last test, size - tagLength
  // would wrap round to a huge count.
  if (tagLength == 0 || tagLength < kLargeTagBytes || tagLength >= size) return nullptr;
  std::vector<std::uint8_t> buffer = probeBuffer(bytes + tagLength, size - tagLength);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = buffer.data();
  probe.buf_size = static_cast<int>(buffer.size() - AVPROBE_PADDING_SIZE);
  return av_probe_input_format(&probe, 1);
}

// A null format leaves the choice to FFmpeg. An analyzeduration of 0 does not turn analysis off
// but lets FFmpeg choose the limit itself.
MediaInputOptions inputOptions(const AVInputFormat* forcedFormat) {
  MediaInputOptions options;
  options.format = forcedFormat;
  options.formatOptions = {{"analyzeduration", "0"}};
  options.ioBufferSize = kIoBufferSize;
  return options;
}

}  // namespace

// Rejects only these two kinds; whatever else fileKindOf reports passes here and is left to the
// open that follows.
void requireRegularFile(const std::string& path) {
  const tessaro::paths::FileKind kind = tessaro::paths::fileKindOf(path);
  if (kind == tessaro::paths::FileKind::Directory || kind == tessaro::paths::FileKind::Other) {
    throw AudioContextException(path + " is not a file");
  }
}

std::uint64_t AudioBase::id3v2TagSize(const std::uint8_t* bytes, std::size_t size) {
  // The size test comes first, so that neither the comparison nor the header bytes up to index 9
  // are read past the end.
  if (size <= 9 || std::memcmp(bytes, "ID3", 3) != 0) return 0;
  return id3TagLength(bytes);
}

// Returns 0 both when the audio starts at once and when no better start is found, so the caller
// can add the result without a check.
std::size_t AudioBase::findStartOffset(const std::uint8_t* bytes, std::size_t size) {
  if (size < 16) return 0;
  // FFmpeg 5.1's MPEG audio probe gives low scores to almost any compressed data and to frames found
  // behind junk, so a recognition that FFmpeg itself would call uncertain (at most
  // AVPROBE_SCORE_RETRY) does not end the search; a candidate must then be recognised more surely.
  const int startScore = probeScoreAt(bytes, size);
  if (startScore > AVPROBE_SCORE_RETRY) return 0;
  const std::size_t end = std::min(size, kProbeBytes);
  int probes = 0;
  for (std::size_t i = 1; i < end; ++i) {
    for (const Signature& signature : kSignatures) {
      // Keeps the candidate from going below zero and the comparison inside the bytes. An ftyp
      // found at 104 gives candidate 100.
      if (i < signature.offset || i + signature.length > size) continue;
      if (std::memcmp(bytes + i, signature.bytes.data(), signature.length) != 0) continue;
      const std::size_t candidate = i - signature.offset;
      // The first candidate that beats the start wins, even if a later one would score higher. An
      // ftyp at 4 leads back to offset 0 and can only equal the start score.
      if (probeScoreAt(bytes + candidate, size - candidate) > startScore) return candidate;
      if (++probes == kMaxStartProbes) return 0;
    }
  }
  return 0;
}

AudioBase::AudioBase(const std::string& path, int threads) {
  // This setting is global to FFmpeg in the process, not limited to this object.
  av_log_set_level(AV_LOG_QUIET);
  requireRegularFile(path);
  tessaro::paths::validatePath(path);
  // FFmpeg reads the file under its lock for as long as it reads it, so that a tag written in place
  // meanwhile, which may move the audio, is never read half done or mixed with what was there before.
  std::shared_ptr<GuardedRead> read;
  ReadAttempt::stepAsideFor();
  try {
    read = GuardedRead::open(path);
  } catch (const tessaro::files::UnmendedRewrite& unmended) {
    throw AudioContextException(unmended.what());
  } catch (const tessaro::files::StalledRewrite& stalled) {
    throw AudioContextException(stalled.what());
  } catch (const std::system_error&) {
    throw AudioContextException("Could not open input file: " + path);
  }
  ReadAttempt::enlist(read);
  // The local pointer is moved into the source below; this share keeps the read reachable for
  // opened() and stamp().
  read_ = read;
  const AVInputFormat* forcedFormat = probeFileAfterId3Tag(*read);
  try {
    input_.emplace(MediaInput::openFileSource(std::make_unique<GuardedFileSource>(std::move(read)), path, inputOptions(forcedFormat)));
  } catch (const MediaInputError& error) {
    if (error.stage() == MediaInputError::Stage::AllocateFormatContext) {
      throw AudioContextException("Could not allocate format context");
    }
    throw AudioContextException("Could not open input file: " + path);
  }
  try {
    findStreamInformation();
    openDecoder(threads);
  } catch (...) {
    // A constructor that throws never runs its destructor, so the raw codec context has to be
    // freed here.
    close();
    throw;
  }
  read_->opened();
}

AudioBase::AudioBase(const std::vector<std::uint8_t>& bytes, int threads) {
  av_log_set_level(AV_LOG_QUIET);
  // With fewer than 16 bytes, an empty vector included, the offset is 0 and the data is not
  // touched.
  const std::size_t offset = findStartOffset(bytes.data(), bytes.size());
  const std::uint8_t* start = bytes.data() + offset;
  const std::size_t size = bytes.size() - offset;
  const AVInputFormat* forcedFormat = probeBytesAfterId3Tag(start, size);
  try {
    input_.emplace(MediaInput::openSource(std::make_unique<MemoryReader>(start, size), inputOptions(forcedFormat)));
  } catch (const MediaInputError& error) {
    switch (error.stage()) {
      case MediaInputError::Stage::AllocateFormatContext: throw AudioContextException("Could not allocate format context");
      case MediaInputError::Stage::AllocateIoBuffer: throw AudioContextException("Could not allocate AVIO context buffer");
      case MediaInputError::Stage::AllocateIoContext: throw AudioContextException("Could not allocate AVIO context");
      case MediaInputError::Stage::Open: break;
    }
    throw AudioContextException("Could not open input");
  }
  try {
    findStreamInformation();
    openDecoder(threads);
  } catch (...) {
    close();
    throw;
  }
}

AudioBase::~AudioBase() { close(); }

// May run more than once: avcodec_free_context sets the pointer to null and accepts null, and a
// released read_ is skipped. The stamp is saved before read_ is dropped, so stamp() still answers
// afterwards; if taking it fails, stamp_ keeps its former value.
void AudioBase::close() noexcept {
  avcodec_free_context(&codecContext_);
  input_.reset();
  if (read_) {
    try {
      stamp_ = read_->stamp();
    } catch (const std::exception&) {
    }
    read_.reset();
  }
}

std::optional<FileStamp> AudioBase::stamp() const {
  if (read_) return read_->stamp();
  return stamp_;
}

int AudioBase::bestAudioStream() const noexcept {
  // No stream is preferred, and because no decoder is asked for, the stream found may have none;
  // openDecoder checks that itself. A negative result means no audio stream.
  return av_find_best_stream(formatContext(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

void AudioBase::findStreamInformation() {
  if (avformat_find_stream_info(formatContext(), nullptr) < 0) {
    throw AudioContextException("Could not find stream information");
  }
}

void AudioBase::openDecoder(int threads) {
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw AudioContextException("Could not find audio stream");
  const AVCodecParameters* parameters = formatContext()->streams[streamIndex]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) throw AudioContextException("Could not find codec");
  // Stored in the member at once, so that close() frees it when a later step throws.
  codecContext_ = avcodec_alloc_context3(decoder);
  if (codecContext_ == nullptr) throw AudioContextException("Could not allocate codec context");
  if (avcodec_parameters_to_context(codecContext_, parameters) < 0) {
    throw AudioContextException("Could not copy codec parameters to context");
  }
  // With the packets' time base the decoder also moves the time stamp of a frame whose start it trims
  // (the encoder delay of MP3 and AAC), so frame times stay continuous.
  codecContext_->pkt_timebase = formatContext()->streams[streamIndex]->time_base;
  // Zero or a negative count means as many threads as allowedProcessorCount reports. Like the time
  // base, this must be set before avcodec_open2, which sets up the threads.
  codecContext_->thread_count = threads > 0 ? threads : tessaro::platform::os::allowedProcessorCount();
  if (avcodec_open2(codecContext_, decoder, nullptr) < 0) throw AudioContextException("Could not open codec");
}
