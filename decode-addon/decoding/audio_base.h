#pragma once
// The FFmpeg input of every class that reads audio: a file by its UTF-8 path or a whole audio file held
// in memory, opened through the guarded media input, with the best audio stream's decoder open.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/media-input/media_input.h"
#include "decode-addon/files/file_stamp.h"
#include "decode-addon/files/guarded_read.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// Throws AudioContextException "<path> is not a file" when the path names a folder, a pipe, a device
// or a socket (links followed): opening a pipe would wait for a writer for ever. A missing file is
// left to the open that follows, with its own text.
void requireRegularFile(const std::string& path);

class AudioBase {
 public:
  // threads: decoder threads; 0 or less means one per hardware thread. Both throw
  // AudioContextException on failure (and std::system_error for a malformed path); the path form
  // first refuses what is no regular file (requireRegularFile). The path form reads the file under
  // its lock (guarded_read.h), as part of the read attempt that runs on the thread (read_attempt.h):
  // once a writer changed the file meanwhile, reads fail as at its end, and the attempt is made again.
  // A read outside an attempt gives what it read up to the change.
  AudioBase(const std::string& path, int threads);
  AudioBase(const std::vector<std::uint8_t>& bytes, int threads);
  virtual ~AudioBase();

  AudioBase(const AudioBase&) = delete;
  AudioBase& operator=(const AudioBase&) = delete;

  // Where the in-memory input starts inside a buffer: 0 when FFmpeg recognises a format there with
  // some certainty, else the first offset (below 1 MiB) where a known container signature stands and
  // FFmpeg recognises a format more surely than at 0; 0 when none does.
  static std::size_t findStartOffset(const std::uint8_t* bytes, std::size_t size);

  // Total length of an ID3v2 tag at the start of the bytes (header, body, footer); 0 when none.
  static std::uint64_t id3v2TagSize(const std::uint8_t* bytes, std::size_t size);

  // The stamp of the file opened by path as its reads took it, to the last read before the input
  // was closed (GuardedRead::stamp); none for bytes.
  std::optional<FileStamp> stamp() const;

 protected:
  AVFormatContext* formatContext() const noexcept { return input_ ? input_->context() : nullptr; }
  AVCodecContext* codecContext() const noexcept { return codecContext_; }

  // The stream that the decoder was opened for; negative when there is none.
  int bestAudioStream() const noexcept;

  // Releases the decoder and the input (derived classes that keep only results close early).
  void close() noexcept;

 private:
  void findStreamInformation();
  void openDecoder(int threads);

  std::optional<tessaro::media::MediaInput> input_;
  AVCodecContext* codecContext_ = nullptr;
  std::shared_ptr<GuardedRead> read_;
  std::optional<FileStamp> stamp_;
};
