#pragma once
// The guarded FFmpeg input: an opened AVFormatContext over a file or a byte source that can read
// nothing but that one input, with only the allowed demuxers. See README.md.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/media-input/byte_source.h"
#include "common/media-input/held_file.h"

struct AVFormatContext;
struct AVInputFormat;

namespace tessaro::media {

enum class DemuxerSet {
  Audio,          // the audio formats only
  AudioAndVideo,  // those and the containers that the video decoder reads
};

struct MediaInputOptions {
  DemuxerSet demuxers = DemuxerSet::Audio;
  // Skips FFmpeg's format probe; it must still be an allowed demuxer.
  const AVInputFormat* format = nullptr;
  // Options for avformat_open_input (for example {"analyzeduration", "0"}).
  std::vector<std::pair<std::string, std::string>> formatOptions;
  // Size of the I/O buffer of a byte source.
  int ioBufferSize = 131072;
};

class MediaInput {
 public:
  // The comma-separated demuxer names that a set allows (FFmpeg's format_whitelist form).
  static const char* allowedDemuxers(DemuxerSet demuxers) noexcept;

  // Opens the file at a UTF-8 path, once a rewrite in place by another is done (HeldFile::open).
  // Throws std::system_error for a malformed path (see common/long-paths/local_file.h) and for
  // another's rewrite in place that shows no progress (files::StalledRewrite), MediaInputError when
  // FFmpeg cannot open it, and when `cancelled` ended the wait (AVERROR(ECANCELED)).
  static MediaInput openPath(const std::string& utf8Path, const MediaInputOptions& options = {},
                             const files::CancelTest& cancelled = {});

  // Opens a held file, which the input shares with its other holders: it reads the file that was
  // opened, whatever its name names by now, and a change to it fails the reading with kFileChanged.
  // Throws MediaInputError.
  static MediaInput openHeld(std::shared_ptr<const HeldFile> file, const MediaInputOptions& options = {});

  // Opens a byte source, which the input owns from then on. Throws MediaInputError.
  static MediaInput openSource(std::unique_ptr<ByteSource> source, const MediaInputOptions& options = {});

  // Opens a byte source of the file at a UTF-8 path that its caller opened, which the input owns from
  // then on; the path only guides the format probe, as for openPath. Throws MediaInputError.
  static MediaInput openFileSource(std::unique_ptr<ByteSource> source, const std::string& utf8Path,
                                   const MediaInputOptions& options = {});

  MediaInput(MediaInput&& other) noexcept;
  MediaInput& operator=(MediaInput&& other) noexcept;
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;
  ~MediaInput();

  AVFormatContext* context() const noexcept { return context_; }

 private:
  MediaInput(AVFormatContext* context, std::unique_ptr<ByteSource> source) noexcept;
  // A byte source under a name for the format probe (null: none).
  static MediaInput openSourceNamed(std::unique_ptr<ByteSource> source, const char* name,
                                    const MediaInputOptions& options);
  void close() noexcept;

  AVFormatContext* context_ = nullptr;
  std::unique_ptr<ByteSource> source_;
};

}  // namespace tessaro::media
