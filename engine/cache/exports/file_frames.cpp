#include "engine/cache/exports/file_frames.h"

#include <chrono>
#include <utility>

namespace tessaro::audio_engine::render::detail {

FileFrames::FileFrames(std::shared_ptr<const codec::PcmFile> file, std::string name, std::uint32_t owner,
                       std::shared_ptr<InPlaceReads> statistics)
    : file_(std::move(file)),
      name_(std::move(name)),
      booking_(core::memory::Category::sources, core::memory::Kind::mapped,
               static_cast<std::uint64_t>(file_->frames()) * file_->bytesPerFrame(), owner),
      statistics_(std::move(statistics)) {}

void FileFrames::read(std::int64_t first, std::int64_t count, float* left, float* right) const {
  const auto started = std::chrono::steady_clock::now();
  if (!file_->read(first, count, left, right) && !statistics_->failed.load()) {
    statistics_->recordFailure("cannot read " + name_ + ": it changed on disk during the export (frames " +
                               std::to_string(first) + " to " + std::to_string(first + count) +
                               " are no longer in the file)");
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  statistics_->reads.fetch_add(1);
  statistics_->nanoseconds.fetch_add(elapsed.count());
}

}  // namespace tessaro::audio_engine::render::detail
