#pragma once
// An entry of the synth graph: a mixer or a note. Every entry has a parent mixer except the root
// mixer of an engine's note track; its lines hold one stage of its segment of a chain each.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/synth/graph/track_line_info.h"

namespace tessaro::audio_engine::synth {

class Engine;
class SynthMixer;

class SynthBaseEntry {
 public:
  virtual ~SynthBaseEntry();
  SynthBaseEntry(const SynthBaseEntry&) = delete;
  SynthBaseEntry& operator=(const SynthBaseEntry&) = delete;

  // Marks the entry finished, gives its lines' slots back and calls the listeners registered so
  // far, once each.
  virtual void finish();

  std::uint64_t id;
  SynthMixer* parent;
  std::uint8_t visited = 0;
  std::vector<std::unique_ptr<TrackLineInfo>> lines;
  Engine* engine = nullptr;  // the engine that planned the entry last
  std::vector<std::function<void(SynthBaseEntry&)>> finishListeners;
  bool finished = false;

 protected:
  explicit SynthBaseEntry(SynthMixer* parent);
};

}  // namespace tessaro::audio_engine::synth
