#pragma once
// An export's WAV, FLAC or MP3 file. Blocks go through a bounded queue (64 blocks) to a writer
// thread "tso.writer" that encodes them in batches, so that the render waits for the encoder only
// while the queue is full; an encoder failure comes back at a later write or at finish. The file is written
// under its temporary name (partialPath) as a new file of its own (PartialFile: never through a
// link or a file left at the name), locked against a second export of the same target, and
// moved onto the target only when complete: a failed or abandoned export leaves neither file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/export/sinks/audio_sink.h"
#include "engine/export/sinks/file_sink_options.h"
#include "engine/export/sinks/partial_file.h"

namespace tessaro::audio_engine::exporter {

// "wav" 0, "flac" 1, "mp3" 2, exactly; anything else none (which callers take as wav).
std::optional<std::int32_t> formatFromName(std::string_view name);

class FileSink final : public AudioSink {
 public:
  // Blocks queued before the producer waits.
  static constexpr std::size_t kQueuedBlocks = 64;

  // Opens the temporary file and the encoder. Throws std::runtime_error: the encoder's own set-up
  // text, or "cannot write the <fmt> file <path>: " followed by why ("another export is writing
  // this file", the encoder's text or "the encoder did not start").
  FileSink(FileSinkOptions options, std::int32_t sampleRate);
  // Discards an unfinished output; never throws.
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void writePlanar(const float* left, const float* right, std::size_t frames) override;
  void writeInterleaved(const float* samples, std::size_t frames) override;
  void setBeatTime(double) override {}
  // Encodes what is queued, completes the file and moves it onto the target; a second call
  // returns at once.
  void finish() override;

  const std::filesystem::path& path() const { return options_.path; }
  const std::filesystem::path& temporaryPath() const { return partialPath_; }
  // The finished file's size, -1 until it is in place or when it cannot be read.
  std::int64_t outputBytes() const { return outputBytes_; }
  bool moved() const { return moved_; }

 private:
  struct Writer;

  // A block vector from the pool, once fewer than 64 blocks are queued; throws the writer's failure.
  std::vector<float> takeBuffer();
  void queueBlock(std::vector<float> block);
  void removeOwnTemporary() noexcept;

  FileSinkOptions options_;
  std::filesystem::path partialPath_;
  // The temporary file, locked for as long as this sink may write or remove it.
  std::optional<PartialFile> temporary_;
  std::unique_ptr<Writer> writer_;
  std::int64_t outputBytes_ = -1;
  bool moved_ = false;
};

}  // namespace tessaro::audio_engine::exporter
