#pragma once
// The one track the application auditions apart from the mix: its file, the region that plays, what
// its load told and where it plays. Read and changed under the session's preview mutex only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::audio_engine::host {

enum class PreviewState : std::int32_t { loading = 0, paused = 1, playing = 2, failed = 3 };

struct PreviewTrack {
  std::uint64_t loadId = 0;
  std::string path;
  // The region, as fractions of the track: 0 <= start <= end <= 1.
  double start = 0.0;
  double end = 1.0;
  double duration = 0.0;  // seconds, known once loaded
  std::int64_t totalSamples = 0;
  bool loaded = false;
  PreviewState state = PreviewState::loading;
  // Play as soon as the load completes, from `at` seconds into the region (none: a fifth into it).
  bool autoplay = false;
  std::optional<double> at;
  std::uint64_t voiceId = 0;
  double position = 0.0;  // seconds into the track, where a play resumes
  // The position the application is told; the preview thread writes it while events read it.
  std::atomic<double> seconds{0.0};
  // "playing" has been sent for the current start.
  bool announced = false;
  std::chrono::steady_clock::time_point lastPositionEvent;
  std::string error;

  double regionStart() const { return duration * start; }
  double regionEnd() const { return duration * end; }
};

}  // namespace tessaro::audio_engine::host
