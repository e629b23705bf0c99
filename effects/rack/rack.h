#pragma once
// A compiled tsofx preset: the node graph, the eight controls, the mappings and modulators, and the
// stages every preset shares around them: a dry path delayed to line up with the effect, the rack
// wet and its mix law, the effect path's output gain, the peak guard, the engage/bypass fade with its
// two tail modes, and an idle mode once nothing more can be heard from the effect.
//
// One audio thread calls process; wet, output level, engaged, control values, target bases and node
// parameter cells are atomic and may be set from a control thread at any time. prepare, reset and
// destruction are serialised with process by the owner. process allocates, locks and throws nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/transport.h"
#include "effects/presets/preset_spec.h"
#include "effects/rack/control/control_bank.h"
#include "effects/rack/control/mapping_set.h"
#include "effects/rack/graph/alignment_delay.h"
#include "effects/rack/graph/chain_node.h"
#include "effects/rack/peak_guard.h"
#include "effects/rack/rack_params.h"

namespace tso {

struct ParamReading {
  float value = 0.0f;  // the base value of a mapping target, else the live value
  float live = 0.0f;
  bool isMappingTarget = false;
  bool valid = false;
};

struct MeterEntry {
  std::string nodeId;
  float peak0 = 0.0f;
  float peak1 = 0.0f;
};

class Rack {
 public:
  Rack();
  Rack(const Rack&) = delete;
  Rack& operator=(const Rack&) = delete;
  static std::unique_ptr<Rack> create();

  void prepare(double sampleRate, int maxBlock);
  void reset();
  void process(float* const* channels, int channelCount, int frameCount, const Transport& transport);
  // Empty, or the text of a graph that needs more latency than the global latency grants.
  std::string latencyError() const;

  void setWet(float wet);
  void setOutputDb(float db);
  void setCeilingDb(float db);
  void setEngaged(bool engaged);
  bool setControl(int slot, float value);
  void setAutoSleep(bool on);
  void setTail(TailMode tail) { tail_ = tail; }
  void setMixLaw(MixLaw law) { mixLaw_ = law; }
  // Read by the next prepare; negative means no budget.
  void setGlobalLatencyMs(double ms) { globalLatencyMs_ = ms; }
  void setSpec(std::shared_ptr<const PresetSpec> spec) { spec_ = std::move(spec); }
  static double maxTailSeconds(const Node& node);

  // Parameter addressing: "<nodeId>.<param>", a modulator's id with a parameter, "rack.wet" and
  // "rack.outputDb".
  Node* findNode(std::string_view id);
  std::optional<ParamBinding> findParam(std::string_view nodeId, std::string_view name);
  bool setParameter(std::string_view nodeId, std::string_view name, float value, std::string* error = nullptr);
  ParamReading getParameter(std::string_view nodeId, std::string_view name);
  bool setControlById(std::string_view id, float value);
  std::vector<MeterEntry> collectMeters();
  // The rack's current state as tsofx text (defined with the preset writer); empty without a spec.
  std::string presetText();

  float wet() const { return wet_.load(std::memory_order_relaxed); }
  float outputDb() const { return outputDb_.load(std::memory_order_relaxed); }
  bool engaged() const { return engaged_.load(std::memory_order_relaxed); }
  bool idle() const { return idle_.load(std::memory_order_relaxed); }
  double sampleRate() const { return sampleRate_; }
  int maxBlock() const { return maxBlock_; }
  bool prepared() const { return prepared_; }
  int latency() const { return latency_; }
  int globalLatencySamples() const { return globalLatencySamples_; }
  double globalLatencyMs() const { return globalLatencyMs_; }
  TailMode tail() const { return tail_; }
  MixLaw mixLaw() const { return mixLaw_; }
  float ceilingDb() const { return ceilingDb_; }
  const std::shared_ptr<const PresetSpec>& spec() const { return spec_; }
  const PeakGuard::Status& guardStatus() const { return guard_.status(); }

  ChainNode& root() { return root_; }
  const ChainNode& root() const { return root_; }
  ControlBank& controls() { return controls_; }
  MappingSet& mappings() { return mappings_; }

 private:
  void processChunk(float* const* channels, int channelCount, int frames, const Transport& transport);
  void renderSegment(float* const* channels, int channelCount, int offset, int frames, const Transport& transport);
  void goToSleep();
  void wake(float wet);
  float outputGain() const;

  ChainNode root_{""};
  ControlBank controls_;
  MappingSet mappings_;
  LinearRamp wetRamp_;
  LinearRamp outputGainRamp_;
  LinearRamp bypassRamp_;
  PeakGuard guard_;
  AlignmentDelay dryDelay_;
  AlignmentDelay wetDelay_;
  std::vector<float> dryBuffers_[2];
  std::vector<float> bypassCurve_;
  std::atomic<float> wet_{1.0f};
  std::atomic<float> outputDb_{0.0f};
  std::atomic<bool> engaged_{true};
  std::atomic<bool> idle_{false};
  MixLaw mixLaw_ = MixLaw::Linear;
  TailMode tail_ = TailMode::Cut;
  float ceilingDb_ = 0.0f;
  double globalLatencyMs_ = -1.0;
  std::shared_ptr<const PresetSpec> spec_;
  double sampleRate_ = 48000.0;
  std::int32_t maxBlock_ = 512;
  bool prepared_ = false;
  std::int32_t latency_ = 0;
  std::int32_t globalLatencySamples_ = -1;
  std::int64_t samplePosition_ = 0;
  std::uint32_t changeCounterSeen_ = 0;
  bool engagedNow_ = true;
  bool sleeping_ = false;
  bool resetOnWake_ = false;
  std::int64_t bypassedSamples_ = 0;
  std::int64_t quietSamples_ = 0;
  bool autoSleep_ = true;
  bool wetMuted_ = false;
  std::int64_t silentWetSamples_ = 0;
  std::int32_t flushCountdown_ = 0;
};

}  // namespace tso
