#pragma once
// The bodies of the session's decode, peaks and waveform-view jobs on the service pool. Each checks
// its cancel flag before and after its long step and throws core::Cancelled once it is set; other
// failures (a file that does not open or read) leave as the codec's std::runtime_error.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/codec/decoding/peaks.h"
#include "engine/core/signal/audio_view.h"

namespace tessaro::audio_engine::engine {

struct DecodedFile {
  std::int32_t sampleRate = 0;  // of the planes
  std::int32_t inputRate = 0;
  std::int32_t channels = 0;
  std::int32_t frames = 0;  // per plane
  std::vector<std::vector<float>> planes;
};

struct WaveformView {
  core::AudioView view;
  double duration = 0.0;  // seconds
  std::int32_t sampleRate = 44100;
};

// Throws "sampleRate out of range (8000..384000)" for a rate outside that range.
DecodedFile decodeJob(const std::string& path, std::int32_t sampleRate, const std::atomic<bool>& cancelled);
codec::Peaks peaksJob(const std::string& path, std::uint32_t peakCount, bool sparse,
                      const std::atomic<bool>& cancelled);
// The view over the first two channels (a one-channel file gives its channel twice) at 44100 Hz,
// 256 frames a view frame and 4 view frames a point.
WaveformView waveformViewJob(const std::string& path, const std::atomic<bool>& cancelled);

}  // namespace tessaro::audio_engine::engine
