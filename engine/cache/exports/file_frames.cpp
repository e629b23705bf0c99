/*
 * Serves the frames of a PCM file on request and books the file's size as mapped memory while the
 * object lives. Every read is timed into the statistics that the whole export shares. When a read
 * fails and no failure is recorded yet, the held file is examined to word the message.
 */
#include "engine/cache/exports/file_frames.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace tessaro::audio_engine::render::detail {

// The parameter is already moved from when the booking is made, so the size comes from file_,
// which must stay declared before booking_.
FileFrames::FileFrames(std::shared_ptr<const codec::PcmFile> file, std::string name, std::uint32_t owner,
                       std::shared_ptr<InPlaceReads> statistics)
    : file_(std::move(file)),
      name_(std::move(name)),
      booking_(core::memory::Category::sources, core::memory::Kind::mapped,
               static_cast<std::uint64_t>(file_->frames()) * file_->bytesPerFrame(), owner),
      statistics_(std::move(statistics)) {}

void FileFrames::read(std::int64_t first, std::int64_t count, float* left, float* right) const {
  const auto started = std::chrono::steady_clock::now();
  // The flag is tested before the text is built, as building it looks at the file again. Two
  // threads may both pass the test; recordFailure then keeps one text.
  if (!file_->read(first, count, left, right) && !statistics_->failed.load()) {
    statistics_->recordFailure(failureText(first, count));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  statistics_->reads.fetch_add(1);
  statistics_->nanoseconds.fetch_add(elapsed.count());
}

std::string FileFrames::failureText(std::int64_t first, std::int64_t count) const {
  const std::string frames = "frames " + std::to_string(first) + " to " + std::to_string(first + count);
  const media::HeldFile& held = file_->heldFile();
  const auto frameBytes = static_cast<std::int64_t>(file_->bytesPerFrame());
  // Cut to the file's own length: frames 900 to 1100 of 1000, at 4 bytes each with data at 44, end
  // at 4044, so asking past the end does not look like a shortened file.
  const std::int64_t end = file_->dataOffset() + std::min(first + count, file_->frames()) * frameBytes;
  const std::optional<std::uint64_t> size = held.currentSize();
  if (size && static_cast<std::int64_t>(*size) < end) {
    return "cannot read " + name_ + ": it changed on disk during the export (" + frames + " are no longer in the file)";
  }
  switch (held.change()) {
    case media::HeldFile::Change::altered:
      return "cannot read " + name_ + ": its audio changed on disk during the export (seen as " + frames +
             " were read)";
    case media::HeldFile::Change::lost:
      return "cannot read " + name_ + ": it was moved, removed or replaced on disk during the export (" + frames +
             " could not be read)";
    case media::HeldFile::Change::none: break;
  }
  return "cannot read " + name_ + ": " + frames + " could not be read from the file";
}

}  // namespace tessaro::audio_engine::render::detail
