#pragma once
// Per-node state that a shader function makes on the node's first run; the node's description
// owns it. lastBlock is the block index of the state's last run (the value other nodes see
// through their side-input snapshots).
#include <cstdint>

namespace tessaro::audio_engine::synth {

class Engine;
struct TrackLineInfo;

class ShaderState {
 public:
  virtual ~ShaderState() = default;
  std::int64_t lastBlock = -1;
};

// The state of the nodes that work on a line pair.
class MixerTracker : public ShaderState {
 public:
  MixerTracker(TrackLineInfo* input, TrackLineInfo* output, Engine* engine)
      : inputLine(input), outputLine(output), engine(engine) {}
  TrackLineInfo* inputLine;
  TrackLineInfo* outputLine;
  Engine* engine;
};

}  // namespace tessaro::audio_engine::synth
