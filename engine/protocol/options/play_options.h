#pragma once
// The "options" object of play and render. A member holds a value exactly when its key was given.
#include <optional>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::host {

struct PlayOptions {
  std::optional<bool> automaticVolume;
  std::optional<bool> fastEq;
  std::optional<double> startBeat;
  std::optional<double> endBeat;
  std::optional<bool> elastique;
  std::optional<bool> disableEqualizer;
  std::optional<bool> disableVst;
  // Read into a render scope only when a render runs.
  std::optional<nlohmann::json> renderScope;

  bool operator==(const PlayOptions&) const = default;
};

// Reads the validated "options" member of a play or render message; no value without one.
std::optional<PlayOptions> playOptionsFromJson(const nlohmann::json& message);
// An object holding only the members that hold a value.
nlohmann::json playOptionsToJson(const PlayOptions& options);

}  // namespace tessaro::audio_engine::host
