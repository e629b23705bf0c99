#pragma once
// Signal taps: while a recording with taps runs (Mode::traceWithTaps and a tap directory), audio at
// named points of the signal chain goes into WAV files (32-bit float, stereo, 44100 frames per
// second), listed with their frame counts and time origins in the directory's "index.json" when the
// trace is written. Each tap file is written under a temporary name and moved into place when the
// recording stops.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::core::trace {

inline constexpr std::int32_t kTapSampleRate = 44100;
// The most frames a tap holds: beyond them the header's 32-bit sizes would wrap.
inline constexpr std::int64_t kMaxTapFrames = 536'870'907;

struct TapResult {
  std::string fileName;        // the tap's file in the tap directory
  std::int64_t firstFrame = 0;  // where the block's first frame lies in the file (negative: before it)
};

// Taps a block by its synth time, within the recording's synth window: frame k of the file is
// frame k of the window. The stride is the distance between two frames of one channel (2 for an
// interleaved block whose right pointer is the left one plus 1). Nothing when taps are off, no
// synth window is set, the block misses the window or the tap could not be made or has stopped.
std::optional<TapResult> tapAtSynthTime(std::string_view name, double synthTime, const float* left,
                                        const float* right, std::int64_t frames, std::int64_t stride);

// Appends a block to a tap described by the origin text of its first block. Nothing when taps are
// off or the tap could not be made or has stopped.
std::optional<TapResult> tapByOrigin(std::string_view name, std::string_view origin, const float* left,
                                     const float* right, std::int64_t frames, std::int64_t stride);

// Rewrites every open tap's header with its frames, closes it and moves it into place; the taps
// stay listed for the index until the next start. Called by start and stop.
void closeTaps();

// Writes the tap directory's "index.json" when the recording has one. Throws std::runtime_error
// "cannot write the trace to <index path>"; the old index then stays.
void writeTapIndex();

// The tap's name with every byte other than an ASCII letter, digit, '-' or '.' made '_', and
// ".wav". Two names that give one file name get "-2", "-3" ... before ".wav" in their order of
// first use.
std::string tapFileName(std::string_view name);

// Writes the 44-byte header of a tap of this many frames at the file's position; false when it was
// not written whole.
bool writeWavHeader(std::FILE* file, std::int64_t frames);

struct StereoLevels {
  double rms = 0.0;
  double peak = 0.0;
};
// The RMS over both channels and the largest magnitude; both 0 for no frames.
StereoLevels stereoLevels(const float* left, const float* right, std::int64_t frames, std::int64_t stride);

namespace detail {
struct TapFile;
// The tap of this name, made on first use; null when taps are off or its file cannot be made (a
// later call tries again).
std::shared_ptr<TapFile> openTap(std::string_view name, bool synthBased);
// Replaces the frames a tap may hold (for tests of a full tap).
void setTapFrameLimit(std::int64_t frames) noexcept;
}  // namespace detail

}  // namespace tessaro::audio_engine::core::trace
