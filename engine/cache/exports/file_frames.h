#pragma once
// An uncompressed WAV or AIFF source read straight from its file, block by block as a stream
// cache reads it, instead of being decoded into memory. Holds no samples; its booking (kind
// mapped) shows the file's bytes in the memory report without counting them as heap.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/cache/exports/in_place_reads.h"
#include "engine/codec/pcm/pcm_file.h"
#include "engine/core/memory/memory_account.h"
#include "engine/synth/block_frames.h"

namespace tessaro::audio_engine::render::detail {

class FileFrames final : public synth::BlockFrames {
 public:
  FileFrames(std::shared_ptr<const codec::PcmFile> file, std::string name, std::uint32_t owner,
             std::shared_ptr<InPlaceReads> statistics);

  std::int64_t frames() const override { return file_->frames(); }
  std::uint64_t bytesPerFrame() const { return file_->bytesPerFrame(); }
  // Frames outside the file are not written; bytes that cannot be read arrive as zeros, and the
  // first such read of the export is recorded in the statistics, saying what became of the file.
  void read(std::int64_t first, std::int64_t count, float* left, float* right) const override;
  // Samples read so far that were not finite numbers (they read as 0).
  std::uint64_t nonFiniteSamples() const { return file_->nonFiniteSamples(); }

 private:
  // What a failed read of the frames met: a cut, a change of the audio, a lost file or a read error.
  std::string failureText(std::int64_t first, std::int64_t count) const;

  const std::shared_ptr<const codec::PcmFile> file_;
  const std::string name_;
  core::memory::Account booking_;
  const std::shared_ptr<InPlaceReads> statistics_;
};

}  // namespace tessaro::audio_engine::render::detail
