#pragma once
// The "VST" node's state: one lane of the effects host carried through the graph. Once per block
// it takes the block from its input line, turns the channel's controls into parameter changes
// (sending only what changed), has the host process the block (at once, or through the engine's
// batch), keeps the host's results and writes the processed samples into its output line.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/synth/effects/i_effects_host.h"
#include "engine/synth/graph/shader_state.h"

namespace tessaro::audio_engine::synth {

class ControlHandler;
class ControlList;
class Engine;
struct EffectsRequest;
struct TrackLineInfo;

struct PluginParameterBinding {
  std::uint32_t control = 0;
  std::string pluginId;
  std::string parameterId;
  std::int32_t isSwitch = 0;  // the parameter id is "tessaro-enabled"
  std::int32_t nameIndex = 0;
  std::uint8_t overrideOnly = 0;
};

struct MultiEffectBinding {
  std::uint32_t control = 0;
  std::string effectId;
  std::string parameterName;
  std::uint8_t overrideOnly = 0;
};

struct PluginSwitch {
  std::string parameterName;
  std::string pluginId;
  std::int32_t lane = 0;
};

struct MultiEffectUpdate {
  std::string instance;
  std::vector<MultiEffectParameter> parameters;
};

class VSTTracker : public ShaderState {
 public:
  static constexpr int kBuiltInParameters = 18;

  VSTTracker(Engine& engine, std::int32_t lane);

  // One block: processed at once, or appended to the engine's batch when it collects one.
  void process(IEffectsHost* host, ControlHandler* controls, TrackLineInfo* input, TrackLineInfo* output);
  // After the host answered a batched request of this lane: the result, then the samples.
  void finishBlock(TrackLineInfo* output, const LaneResult& result, const float* left, const float* right);
  void storeResult(const LaneResult& result, bool peaksWanted, const float* left, const float* right);

  struct InputSlot {
    std::vector<float> left, right;
  };

  Engine* engine;
  std::int32_t lane;
  // Block b uses slot b % 3, so a request's samples stay put until block b + 3.
  std::array<InputSlot, 3> inputSlots;
  std::vector<float> loopcloudLeft, loopcloudRight;
  double trackCompressorReductionGain = 0.0;
  double trackCompressorOutputGain = 0.0;
  double limiterReductionGain = 0.0;
  double limiterOutputGain = 0.0;
  double peakLeft = 0.0;
  double peakRight = 0.0;
  bool isMaster;
  double limiterEnabled = 0.0;
  bool compressorOn = false;
  std::array<std::vector<PluginSwitch>, 2> switchedOn;  // lane list, master list
  std::vector<double> lastSent;
  std::vector<std::uint8_t> sent;
  const ControlList* controlList = nullptr;
  std::uint64_t generation = 0;
  std::vector<PluginParameterBinding> pluginBindings;
  std::vector<MultiEffectBinding> multiEffectBindings;
  std::vector<std::string> parameterNames;

 private:
  // The block's changes, updates and switched-on plug-ins, and the host's instances, kept from block
  // to block so that their vectors and strings are reused, not made again (the render path must not
  // allocate once warm). spareChanges holds the changes of the last block for their strings.
  std::vector<ParameterChange> changes;
  std::vector<ParameterChange> spareChanges;
  std::vector<MultiEffectUpdate> updates;
  // The parameters of each update this block (its vector may hold more, kept for their strings).
  std::vector<std::size_t> updateSizes;
  std::vector<PluginSwitch> switches;
  std::vector<std::string> instances;
  std::string instanceName;
  const std::vector<MultiEffectParameter> neutralMacro{MultiEffectParameter{"8", 0.0}};

  ParameterChange& addChange();
  void prepareRequest(EffectsRequest& request, IEffectsHost& host, ControlHandler& controls, TrackLineInfo* input,
                      TrackLineInfo* output);
  void rebuildParameterTable(const ControlList* list);
  // Switches the plug-ins of the new list on and the others off; the new list becomes the stored one
  // (and `newList` the old one, for its buffers).
  void updatePluginSwitches(IEffectsHost& host, std::vector<PluginSwitch>& newList);
  bool sendParameters(IEffectsHost& host, InputSlot& slot, const Transport& transport);
  void writeOutput(TrackLineInfo* output, const float* left, const float* right);
  // Synchronous calls that change the lane's state wait for the engine's effects work in flight.
  void waitBeforeLaneChange();
  bool mayDefer() const;
};

// The first component of a control name (before the first '/') and the second (to the next '/'
// or the end); without '/' the whole name and an empty second component.
std::pair<std::string, std::string> splitEffectPath(const std::string& name);

}  // namespace tessaro::audio_engine::synth
