#pragma once
// An uncompressed WAV or AIFF file read in place as float frames, without FFmpeg: accepted only
// when FFmpeg would decode it to exactly the same samples at the caller's rate.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/codec/pcm/pcm_format.h"
#include "common/media-input/held_file.h"

namespace tessaro::audio_engine::codec {

class PcmFile {
 public:
  // Reads frames start to start + count into left and right (element i is frame start + i);
  // frames outside the file are not written. A mono file writes both. False when any byte could
  // not be read (or a change on disk moved or altered the samples, media::HeldFile); unreadable
  // bytes read as silence, and so do float samples that are not finite numbers. Never throws; takes
  // no lock but while a change on disk is looked at.
  bool read(std::int64_t start, std::int64_t count, float* left, float* right) const noexcept;
  // Samples that read() found not to be finite numbers so far.
  std::uint64_t nonFiniteSamples() const noexcept { return nonFinite_.load(); }

  // Reads length bytes at offset, in calls of at most 1 GiB; a failed or short read fills the
  // rest with zero bytes and returns false.
  bool readBytes(std::int64_t offset, std::int64_t length, std::uint8_t* buffer) const noexcept;

  std::int64_t dataOffset() const noexcept { return dataOffset_; }
  std::int64_t frames() const noexcept { return frames_; }
  std::uint64_t bytesPerFrame() const noexcept { return bytesPerFrame_; }
  std::int32_t channels() const noexcept { return channels_; }
  std::int32_t rate() const noexcept { return rate_; }
  PcmFormat format() const noexcept { return format_; }
  // The file it reads, for what became of it when a read failed.
  const media::HeldFile& heldFile() const noexcept { return *file_; }

 private:
  friend std::shared_ptr<PcmFile> openPcmFile(std::shared_ptr<const media::HeldFile> held, std::int32_t rate,
                                              std::string* reason);

  bool readFilled(std::int64_t offset, std::int64_t length, std::uint8_t* buffer, std::uint8_t fill) const noexcept;

  // Read as it was opened: a file renamed into place under the path is not read, and once a change
  // of the file itself moves or alters its samples every read fails.
  std::shared_ptr<const media::HeldFile> file_;
  std::int64_t dataOffset_ = 0;
  std::int64_t frames_ = 0;
  std::uint64_t bytesPerFrame_ = 0;
  std::int32_t channels_ = 0;
  std::int32_t rate_ = 0;
  PcmFormat format_ = PcmFormat::s16le;
  mutable std::atomic<std::uint64_t> nonFinite_{0};
};

// The file as a PcmFile when it holds plain PCM in one or two channels that FFmpeg decodes to the
// same samples at `rate`; otherwise empty, with the reason (when asked for). Never throws.
std::shared_ptr<PcmFile> openPcmFile(const std::string& path, std::int32_t rate, std::string* reason = nullptr);
// The same over a file already open (read as it was opened). Every read of its samples through the
// held file is fingerprinted from then on (media::HeldFile::fingerprintReadsOf).
std::shared_ptr<PcmFile> openPcmFile(std::shared_ptr<const media::HeldFile> held, std::int32_t rate,
                                     std::string* reason = nullptr);

// Where the samples of a WAV or AIFF file lie (its data or sound chunk), as its chunks say; none
// for a file that is neither, or whose chunks are malformed. Never throws.
std::optional<media::HeldFile::Range> pcmAudioOf(const media::HeldFile& file) noexcept;

}  // namespace tessaro::audio_engine::codec
