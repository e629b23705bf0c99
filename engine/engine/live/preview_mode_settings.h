#pragma once
// Preview mode as the session passes it; the live play decides what it skips.
namespace tessaro::audio_engine::engine {

struct PreviewModeSettings {
  bool enabled = false;
  bool align = false;
  double alignment = 0.0;

  bool operator==(const PreviewModeSettings&) const = default;
};

}  // namespace tessaro::audio_engine::engine
