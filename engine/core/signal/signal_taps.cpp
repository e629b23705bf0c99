#include "engine/core/signal/signal_taps.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/atomic-file/atomic_file.h"
#include "engine/core/system/files.h"
#include "engine/core/trace/json_members.h"
#include "engine/core/system/log.h"
#include "engine/core/trace/trace_recorder_state.h"

namespace tessaro::audio_engine::core::trace {
namespace {

using detail::Recorder;
using detail::recorder;
using detail::TapFile;

constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kFrameBytes = 8;
constexpr std::int64_t kPieceFrames = 4096;  // frames interleaved and written at a time

std::atomic<std::int64_t> tapFrameLimit{kMaxTapFrames};

void putU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, kHeaderBytes> wavHeader(std::int64_t frames) {
  std::array<std::uint8_t, kHeaderBytes> header{};
  const auto dataBytes = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames) * kFrameBytes);
  std::memcpy(header.data(), "RIFF", 4);
  putU32(header.data() + 4, 36 + dataBytes);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  putU32(header.data() + 16, 16);
  putU16(header.data() + 20, 3);  // IEEE float
  putU16(header.data() + 22, 2);
  putU32(header.data() + 24, kTapSampleRate);
  putU32(header.data() + 28, kTapSampleRate * kFrameBytes);
  putU16(header.data() + 32, kFrameBytes);
  putU16(header.data() + 34, 32);
  std::memcpy(header.data() + 36, "data", 4);
  putU32(header.data() + 40, dataBytes);
  return header;
}

// The tap keeps what it has; nothing more goes into it.
void stopTap(TapFile& tap, const std::string& why) {
  tap.stopped = true;
  log(LogLevel::warning, "tap " + tap.fileName + " " + why + "; it keeps its first " +
                             std::to_string(tap.framesWritten) + " frames");
}

// Appends frames (silence when left is null) to the tap's file, as many as it may still hold. A
// write that fails stops the tap at the whole frames that reached the file.
void appendFrames(TapFile& tap, const float* left, const float* right, std::int64_t stride, std::int64_t count) {
  const std::int64_t room = tapFrameLimit.load(std::memory_order_relaxed) - tap.framesWritten;
  const std::int64_t total = std::min(count, room);
  std::FILE* stream = tap.file->stream();
  for (std::int64_t done = 0; done < total;) {
    const std::int64_t piece = std::min(kPieceFrames, total - done);
    tap.frames.resize(static_cast<std::size_t>(piece) * 2);
    if (left == nullptr) {
      std::fill(tap.frames.begin(), tap.frames.end(), 0.0f);
    } else {
      for (std::int64_t i = 0; i < piece; ++i) {
        tap.frames[static_cast<std::size_t>(2 * i)] = left[i * stride];
        tap.frames[static_cast<std::size_t>(2 * i + 1)] = right[i * stride];
      }
    }
    const std::size_t bytes = static_cast<std::size_t>(piece) * kFrameBytes;
    const std::size_t written = std::fwrite(tap.frames.data(), 1, bytes, stream);
    tap.framesWritten += static_cast<std::int64_t>(written / kFrameBytes);
    if (written < bytes) {
      const int error = errno;
      if (written % kFrameBytes != 0) {
        // A frame cut short: the file ends after the last whole one. Should the cut fail, the
        // stray bytes lie after the data chunk that the header describes, where readers ignore them.
        const auto size = static_cast<off_t>(kHeaderBytes + static_cast<std::uint64_t>(tap.framesWritten) * kFrameBytes);
        if (::ftruncate(::fileno(stream), size) != 0) errno = error;
      }
      std::clearerr(stream);  // the file holds exactly the frames counted; it is finished at close
      stopTap(tap, "cannot be written (" + describeError(std::error_code(error, std::generic_category())) + ")");
      return;
    }
    done += piece;
    if (left != nullptr) {
      left += piece * stride;
      right += piece * stride;
    }
  }
  if (count > room) stopTap(tap, "is full (a WAV header counts no more frames)");
}

// Rewrites the header, closes the file and moves it into place; a failure loses the tap's file.
void finishTap(TapFile& tap) {
  if (!tap.file) return;
  std::FILE* stream = tap.file->stream();
  try {
    if (std::fseek(stream, 0, SEEK_SET) != 0 || !writeWavHeader(stream, tap.framesWritten)) {
      throw std::system_error(errno, std::generic_category());
    }
    tap.file->commit(&renameWithRetry);
  } catch (const std::system_error& error) {
    tap.file->discard();
    log(LogLevel::warning, "cannot finish the tap " + tap.fileName + ": " + describeError(error.code()));
  }
  tap.file.reset();
}

// The tap's file name, with "-2", "-3" ... before ".wav" when an earlier tap took it.
std::string uniqueFileName(const Recorder& r, std::string_view name) {
  const std::string plain = tapFileName(name);
  const auto taken = [&r](const std::string& fileName) {
    return std::any_of(r.taps.begin(), r.taps.end(), [&](const auto& entry) { return entry.second->fileName == fileName; });
  };
  if (!taken(plain)) return plain;
  const std::string stem = plain.substr(0, plain.size() - 4);
  for (int suffix = 2;; ++suffix) {
    std::string candidate = stem + "-" + std::to_string(suffix) + ".wav";
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace

std::shared_ptr<TapFile> detail::openTap(std::string_view name, bool synthBased) {
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  if (r.tapDirectory.empty() || !trace::tapsActive()) return nullptr;
  if (auto found = r.taps.find(name); found != r.taps.end()) return found->second;
  auto tap = std::make_shared<TapFile>();
  tap->name = std::string(name);
  tap->fileName = uniqueFileName(r, name);
  tap->synthBased = synthBased;
  try {
    tap->file.emplace(r.tapDirectory / tap->fileName);
  } catch (const std::filesystem::filesystem_error&) {
    return nullptr;
  }
  // Unbuffered, so that a failed write says exactly which frames reached the file.
  if (std::setvbuf(tap->file->stream(), nullptr, _IONBF, 0) != 0 || !writeWavHeader(tap->file->stream(), 0)) {
    return nullptr;  // the AtomicFile removes its temporary file
  }
  r.taps.emplace(tap->name, tap);
  return tap;
}

void detail::setTapFrameLimit(std::int64_t frames) noexcept { tapFrameLimit.store(frames, std::memory_order_relaxed); }

std::optional<TapResult> tapAtSynthTime(std::string_view name, double synthTime, const float* left,
                                        const float* right, std::int64_t frames, std::int64_t stride) {
  Recorder& r = recorder();
  if (!tapsActive() || !r.synthWindowSet.load()) return std::nullopt;
  const double from = r.fromSynthTime.load();
  const std::int64_t e = std::llround((synthTime - from) * kTapSampleRate);
  const std::int64_t f = std::llround((r.toSynthTime.load() - from) * kTapSampleRate);
  if (frames + e <= 0 || e >= f) return std::nullopt;
  const std::shared_ptr<TapFile> tap = detail::openTap(name, true);
  if (!tap) return std::nullopt;
  std::lock_guard lock(tap->lock);
  if (!tap->file || tap->stopped) return std::nullopt;
  const std::int64_t skip = std::max({std::int64_t{0}, -e, tap->framesWritten - e});
  const std::int64_t n = std::min(f - e - skip, frames - skip);
  if (n > 0) {
    if (tap->framesWritten < e + skip) appendFrames(*tap, nullptr, nullptr, 0, e + skip - tap->framesWritten);
    if (!tap->stopped) appendFrames(*tap, left + skip * stride, right + skip * stride, stride, n);
  }
  return TapResult{tap->fileName, e};
}

std::optional<TapResult> tapByOrigin(std::string_view name, std::string_view origin, const float* left,
                                     const float* right, std::int64_t frames, std::int64_t stride) {
  if (!tapsActive()) return std::nullopt;
  const std::shared_ptr<TapFile> tap = detail::openTap(name, false);
  if (!tap) return std::nullopt;
  std::lock_guard lock(tap->lock);
  if (!tap->file || tap->stopped) return std::nullopt;
  if (tap->framesWritten == 0) tap->origin = std::string(origin);
  TapResult result{tap->fileName, tap->framesWritten};
  appendFrames(*tap, left, right, stride, frames);
  return result;
}

void closeTaps() {
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  for (auto& [name, tap] : r.taps) {
    std::lock_guard tapLock(tap->lock);
    finishTap(*tap);
  }
}

void writeTapIndex() {
  Recorder& r = recorder();
  std::string text;
  std::filesystem::path indexPath;
  {
    std::lock_guard lock(r.lock);
    if (r.tapDirectory.empty()) return;
    indexPath = r.tapDirectory / "index.json";
    text = "{\"sampleRate\":" + std::to_string(kTapSampleRate) + ",\"window\":{";
    std::string window;
    if (r.beatWindow) {
      appendJsonNumber(window, "fromBeat", r.beatWindow->from);
      appendJsonNumber(window, "toBeat", r.beatWindow->to);
    }
    const bool synthWindow = r.synthWindowSet.load();
    appendJsonNumber(window, "fromSynthTime", synthWindow ? r.fromSynthTime.load() : 0.0);
    appendJsonNumber(window, "toSynthTime", synthWindow ? r.toSynthTime.load() : 0.0);
    appendJsonNumber(window, "fromMixTime", synthWindow ? r.fromMixTime : 0.0);
    text += window + "},\"taps\":[\n";
    bool first = true;
    for (const auto& [name, tap] : r.taps) {
      std::lock_guard tapLock(tap->lock);
      std::string entry;
      appendJsonString(entry, "tap", tap->name);
      appendJsonString(entry, "file", tap->fileName);
      appendJsonInteger(entry, "frames", tap->framesWritten);
      if (tap->synthBased) {
        appendJsonNumber(entry, "firstFrameSynthTime", synthWindow ? r.fromSynthTime.load() : 0.0);
        appendJsonNumber(entry, "firstFrameMixTime", synthWindow ? r.fromMixTime : 0.0);
      } else {
        appendJsonString(entry, "origin", tap->origin);
      }
      if (!first) text += ",\n";
      first = false;
      text += "{" + entry + "}";
    }
    text += "\n]}\n";
  }
  try {
    files::writeFileAtomically(indexPath, text, &renameWithRetry);
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("cannot write the trace to " + pathToUtf8(indexPath));
  }
}

std::string tapFileName(std::string_view name) {
  std::string fileName;
  fileName.reserve(name.size() + 4);
  for (char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    fileName.push_back(kept ? c : '_');
  }
  fileName += ".wav";
  return fileName;
}

bool writeWavHeader(std::FILE* file, std::int64_t frames) {
  const auto header = wavHeader(frames);
  return std::fwrite(header.data(), 1, header.size(), file) == header.size();
}

StereoLevels stereoLevels(const float* left, const float* right, std::int64_t frames, std::int64_t stride) {
  if (frames <= 0) return {};
  double sum = 0.0;
  double peak = 0.0;
  for (std::int64_t i = 0; i < frames; ++i) {
    const double l = left[i * stride];
    const double r = right[i * stride];
    sum += l * l + r * r;
    peak = std::max({peak, std::fabs(l), std::fabs(r)});
  }
  return {std::sqrt(sum / (2.0 * static_cast<double>(frames))), peak};
}

}  // namespace tessaro::audio_engine::core::trace
