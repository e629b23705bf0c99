#pragma once
// Small helpers that make track lists for the engine's tests.
#include <string>
#include <vector>

#include "harmonize-addon/engine/track.h"

namespace tso::harmonize::testing {

inline Track track(std::string id, double bpm, int key, bool locked = false) {
  Track made;
  made.id = std::move(id);
  made.bpm = bpm;
  made.key = key;
  made.locked = locked;
  return made;
}

}  // namespace tso::harmonize::testing
