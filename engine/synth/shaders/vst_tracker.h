#pragma once
// The "VST" node's state: one lane of the effects host carried through the graph. Once per block
// it takes the block from its input line, turns the channel's controls into parameter changes
// (sending only what changed), has the host process the block (at once, or through the engine's
// batch), keeps the host's results and writes the processed samples into its output line.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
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

  // What a new parameter table replaced: the old table and the block buffers that the new one
  // outgrew. Whoever holds it frees it, so that a thread that must not free can hand it on.
  struct ReplacedTable {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::int32_t> index;
    std::vector<PluginParameterBinding> pluginBindings;
    std::vector<MultiEffectBinding> multiEffectBindings;
    std::vector<double> lastSent;
    std::vector<std::uint8_t> sent;
    std::vector<ParameterChange> changes, spareChanges;
    std::array<std::vector<PluginSwitch>, 3> switches;  // the block's, the lane list, the master list
    std::vector<MultiEffectUpdate> updates;
    std::vector<std::size_t> updateSizes;
    std::vector<MultiEffectParameter> spareParameters;
    std::vector<std::vector<MultiEffectParameter>> updateParameters;  // each kept update's, outgrown
  };

  // Builds the parameter table of the list (its names, bindings and send state, carried over by
  // name) and the block buffers it needs; the table and buffers replaced come back. It frees
  // nothing, so a render thread installs a channel's new control list with it between blocks.
  ReplacedTable adoptControlList(const ControlList* list);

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
  // Lane list, master list; each holds its switched-on plug-ins in its first switchedOnCount entries
  // (the others are kept for their strings).
  std::array<std::vector<PluginSwitch>, 2> switchedOn;
  std::array<std::size_t, 2> switchedOnCount{};
  std::vector<double> lastSent;
  std::vector<std::uint8_t> sent;
  const ControlList* controlList = nullptr;
  std::uint64_t generation = 0;
  std::vector<PluginParameterBinding> pluginBindings;
  std::vector<MultiEffectBinding> multiEffectBindings;
  std::vector<std::string> parameterNames;
  std::unordered_map<std::string, std::int32_t> parameterIndex;  // name -> index in parameterNames

 private:
  // The block's changes, updates and switched-on plug-ins, and the host's instances, kept from block
  // to block so that their vectors and strings are reused, not made again (the render path must not
  // allocate once warm). spareChanges holds the changes of the last block for their strings.
  std::vector<ParameterChange> changes;
  std::vector<ParameterChange> spareChanges;
  std::vector<MultiEffectUpdate> updates;
  // The parameters of each update this block; the first updateCount updates are this block's, the
  // others are kept for their strings, as are the parameters that updates no longer hold.
  std::vector<std::size_t> updateSizes;
  std::size_t updateCount = 0;
  std::vector<MultiEffectParameter> spareParameters;
  // The plug-ins switched on this block: the first switchCount entries.
  std::vector<PluginSwitch> switches;
  std::size_t switchCount = 0;
  MultiEffectInstances instances;
  std::string instanceName;
  const std::vector<MultiEffectParameter> neutralMacro{MultiEffectParameter{"8", 0.0}};

  ParameterChange& addChange();
  void prepareRequest(EffectsRequest& request, IEffectsHost& host, ControlHandler& controls, TrackLineInfo* input,
                      TrackLineInfo* output);
  // A list that changed without adoptControlList (or the first one): the table is built here, and
  // what it replaces freed here.
  void rebuildParameterTable(const ControlList* list);
  // Switches the plug-ins of the block's list on and the others off; the block's list becomes the
  // stored one (and the stored one the block's, for its buffers).
  void updatePluginSwitches(IEffectsHost& host);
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
