#include "engine/export/sinks/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/file-replacement/file_placement.h"
#include "engine/codec/ffmpeg/audio_file_writer.h"
#include "engine/core/system/files.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/export/sinks/partial_file.h"
#include "engine/export/sinks/partial_path.h"

namespace tessaro::audio_engine::exporter {
namespace {

using codec::AudioFileWriter;
namespace memory = core::memory;

const char* formatName(std::int32_t format) {
  switch (format) {
    case 1:
      return "flac";
    case 2:
      return "mp3";
    default:
      return "wav";
  }
}

AudioFileWriter::Format encoderFormat(std::int32_t format) {
  switch (format) {
    case 1:
      return AudioFileWriter::Format::flac;
    case 2:
      return AudioFileWriter::Format::mp3;
    default:
      return AudioFileWriter::Format::wav;
  }
}

std::string systemText(int error) { return std::generic_category().message(error); }

// A 24-bit file is encoded from 32-bit integers whose low byte the encoder drops, which truncates:
// a sample a hair below a 24-bit step would come out one step low. Rounded to the nearest step
// first, each sample keeps the step it is closest to (a 16-bit source stays exact at unity gain).
bool holds24BitIntegers(const FileSinkOptions& options) {
  return options.format == 1 ? options.bitDepth != 16 : options.format != 2 && options.bitDepth == 24;
}

float nearest24BitStep(float sample) {
  constexpr double kSteps = 8388608.0;
  return static_cast<float>(std::nearbyint(static_cast<double>(sample) * kSteps) / kSteps);
}

// The sink's own temporary file, or the failure in the sink's words.
PartialFile claimTemporary(const std::filesystem::path& path, const std::string& description) {
  try {
    return PartialFile(path);
  } catch (const PartialFileError& error) {
    throw std::runtime_error(description + claimFailureText(error, path, SinkWords::encoder));
  }
}

// The start of every failure text of the sink. A target that no file function can take fails here,
// in those words: a NUL byte would cut the path short (and the text too, so it is written "\0").
std::string descriptionOf(const FileSinkOptions& options) {
  const std::string start = std::string("cannot write the ") + formatName(options.format) + " file ";
  try {
    return start + core::pathToUtf8(options.path) + ": ";
  } catch (const std::system_error&) {
    const std::string& path = options.path.native();
    if (path.find('\0') == std::string::npos) throw;
    std::string shown;
    for (const char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw std::runtime_error(start + shown + ": the path holds a NUL character");
  }
}

}  // namespace

std::optional<std::int32_t> formatFromName(std::string_view name) {
  if (name == "wav") return 0;
  if (name == "flac") return 1;
  if (name == "mp3") return 2;
  return std::nullopt;
}

// The writer is woken once this many blocks wait, not for every block: the render pays a wake-up
// (a system call) per batch instead of per block.
constexpr std::size_t kWakeBlocks = 16;
// Writing back to the disk is started after every this many bytes the encoder takes, so that the
// flush at the end waits for the last stretch of the file only.
constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;

struct FileSink::Writer {
  Writer(std::string description, const std::filesystem::path& temporary, const FileSinkOptions& options,
         std::int32_t sampleRate, int fileDescriptor)
      : description(std::move(description)),
        roundTo24Bits(holds24BitIntegers(options)),
        fileDescriptor(fileDescriptor),
        encoder(core::pathToUtf8(temporary), encoderFormat(options.format),
                AudioFileWriter::Settings{.rate = sampleRate,
                                          .channels = 2,
                                          .bitrate = options.bitrate,
                                          .quality = -1,
                                          .variableBitRate = true,
                                          .bitDepth = options.bitDepth}) {}

  void run();
  void stopAndJoin();

  const std::string description;
  const bool roundTo24Bits;
  // The temporary file (the sink's own descriptor of it), whose write-back is started early.
  const int fileDescriptor;
  AudioFileWriter encoder;
  bool finished = false;

  std::mutex mutex;
  std::condition_variable condition;
  std::deque<std::vector<float>> queue;
  std::vector<std::vector<float>> pool;
  std::uint64_t queuedBytes = 0;
  memory::Account account{memory::Category::output, memory::Kind::heap, 0};
  bool stopRequested = false;
  bool parked = false;
  std::string error;
  std::thread thread;
};

void FileSink::Writer::run() {
  core::setThreadName("tso.writer", "file writer", {}, core::trace::ThreadKind::Encode);
  core::setThreadPriority(core::ThreadPriority::normal);
  std::vector<std::vector<float>> channels(2);
  bool failed = false;
  std::uint64_t sinceWriteback = 0;
  while (true) {
    std::vector<float> block;
    {
      std::unique_lock lock(mutex);
      if (queue.empty() && !stopRequested) {
        core::trace::mark("park");
        parked = true;
        condition.wait(lock, [&] { return queue.size() >= kWakeBlocks || stopRequested; });
        parked = false;
        core::trace::mark("wake");
      }
      if (queue.empty()) return;
      block = std::move(queue.front());
      queue.pop_front();
    }
    std::string failure;
    const bool failedHere = !failed;
    if (!failed) {
      const std::size_t frames = block.size() / 2;
      core::trace::Scope scope("encode", "frames", static_cast<std::int64_t>(frames));
      try {
        channels[0].resize(frames);
        channels[1].resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
          channels[0][i] = block[2 * i];
          channels[1][i] = block[2 * i + 1];
        }
        if (roundTo24Bits) {
          for (std::vector<float>& channel : channels) {
            for (float& sample : channel) sample = nearest24BitStep(sample);
          }
        }
        if (!encoder.write(channels)) {
          failure = encoder.lastError();
          failed = true;
        } else if (const std::string pending = encoder.ioError(); !pending.empty()) {
          failure = pending;
          failed = true;
        }
        sinceWriteback += block.size() * sizeof(float);
        if (sinceWriteback >= kWritebackBytes) {
          sinceWriteback = 0;
          // Only a start: its failure, if any, is the final flush's to report.
          ::sync_file_range(fileDescriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
      } catch (const std::exception& exception) {
        failure = exception.what();
        failed = true;
      }
      if (failed && failure.empty()) failure = "the encoder failed";
    }
    {
      std::lock_guard lock(mutex);
      if (failed && failedHere && error.empty()) error = description + failure;
      block.clear();
      queuedBytes += block.capacity() * sizeof(float);
      account.resize(queuedBytes);
      pool.push_back(std::move(block));
    }
    condition.notify_all();
  }
}

void FileSink::Writer::stopAndJoin() {
  {
    std::lock_guard lock(mutex);
    stopRequested = true;
  }
  condition.notify_all();
  if (thread.joinable()) thread.join();
}

FileSink::FileSink(FileSinkOptions options, std::int32_t sampleRate) : options_(std::move(options)) {
  const std::string description = descriptionOf(options_);
  partialPath_ = partialPath(options_.path);
  temporary_.emplace(claimTemporary(partialPath_, description));
  try {
    writer_ = std::make_unique<Writer>(description, partialPath_, options_, sampleRate, temporary_->descriptor());
    if (!writer_->encoder.open()) {
      const std::string text = writer_->encoder.lastError();
      throw std::runtime_error(description + (text.empty() ? "the encoder did not start" : text));
    }
    writer_->thread = std::thread([writer = writer_.get()] { writer->run(); });
  } catch (...) {
    writer_.reset();
    removeOwnTemporary();
    throw;
  }
}

FileSink::~FileSink() {
  if (moved_) return;
  if (writer_ && !writer_->finished) writer_->stopAndJoin();
  writer_.reset();
  removeOwnTemporary();
}

void FileSink::removeOwnTemporary() noexcept {
  if (!temporary_) return;
  temporary_->remove();
  temporary_.reset();
}

std::vector<float> FileSink::takeBuffer() {
  Writer& writer = *writer_;
  std::vector<float> block;
  std::unique_lock lock(writer.mutex);
  if (writer.queue.size() >= kQueuedBlocks && writer.error.empty()) {
    core::trace::mark("park");
    writer.condition.wait(lock, [&] { return writer.queue.size() < kQueuedBlocks || !writer.error.empty(); });
    core::trace::mark("wake");
  }
  if (!writer.error.empty()) throw std::runtime_error(writer.error);
  if (!writer.pool.empty()) {
    block = std::move(writer.pool.back());
    writer.pool.pop_back();
    writer.queuedBytes -= block.capacity() * sizeof(float);
  }
  return block;
}

void FileSink::queueBlock(std::vector<float> block) {
  Writer& writer = *writer_;
  bool wake = false;
  {
    std::lock_guard lock(writer.mutex);
    writer.queuedBytes += block.capacity() * sizeof(float);
    writer.account.resize(writer.queuedBytes);
    writer.queue.push_back(std::move(block));
    wake = writer.parked && writer.queue.size() >= kWakeBlocks;
  }
  if (wake) writer.condition.notify_all();
}

void FileSink::writePlanar(const float* left, const float* right, std::size_t frames) {
  std::vector<float> block = takeBuffer();
  block.resize(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    block[2 * i] = left[i];
    block[2 * i + 1] = right[i];
  }
  queueBlock(std::move(block));
}

void FileSink::writeInterleaved(const float* samples, std::size_t frames) {
  std::vector<float> block = takeBuffer();
  block.assign(samples, samples + 2 * frames);
  queueBlock(std::move(block));
}

void FileSink::finish() {
  Writer& writer = *writer_;
  if (writer.finished) return;
  writer.finished = true;
  writer.stopAndJoin();
  if (!writer.error.empty()) {
    writer.encoder.close();
    throw std::runtime_error(writer.error);
  }
  if (!writer.encoder.drain()) throw std::runtime_error(writer.description + writer.encoder.lastError());
  writer.encoder.close();
  if (const std::string pending = writer.encoder.ioError(); !pending.empty()) {
    throw std::runtime_error(writer.description + pending);
  }
  // Flushed, then moved by name only while the name still leads to this sink's file (one that was
  // removed may have left the name to another export's unfinished file), and the folder flushed.
  try {
    files::placeFile(*temporary_, core::longPath(options_.path), &core::renameWithRetry);
  } catch (const files::PlacementError& error) {
    throw std::runtime_error(writer.description + placementFailureText(error, SinkWords::encoder));
  }
  moved_ = true;
  // Closed after the move: until then the lock keeps a second export from taking the temporary.
  const bool closed = temporary_->close();
  const int closeError = errno;
  temporary_.reset();
  if (!closed) {
    throw std::runtime_error(writer.description + "cannot close the finished file: " + systemText(closeError));
  }
  std::error_code sizeError;
  const auto size = std::filesystem::file_size(options_.path, sizeError);
  outputBytes_ = sizeError ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace tessaro::audio_engine::exporter
