#pragma once
// A node of a rack's processing tree. Every node mixes its processed signal with its own input
// delayed by its own latency, reports that latency so that its parent can align it, and raises two
// peak meters. A node that may sleep (a module node) stops processing once its mix has stayed fully
// dry for as long as its module's tail, and at least half a second.
//
// prepare, reset and process run on the rack's audio thread (one thread at a time); the parameter
// cells (wet and the node parameters) are atomic, so a control thread may store into them while
// blocks run. Processing allocates nothing.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "effects/modules/param_spec.h"
#include "effects/modules/transport.h"
#include "effects/rack/graph/node_mixer.h"

namespace tso {

enum class NodeKind : std::int32_t { Module = 0, Chain = 1, Split = 2, Parallel = 3, Branch = 4 };

class Node {
 public:
  explicit Node(std::string id);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node() = default;

  virtual NodeKind kind() const = 0;
  virtual std::string_view typeName() const = 0;
  // The node parameters (wet is not among them).
  virtual int paramCount() const { return 0; }
  virtual const ParamSpec* paramSpec(int) const { return nullptr; }
  virtual std::atomic<float>* paramValue(int) { return nullptr; }
  virtual int childCount() const { return 0; }
  virtual Node* child(int) { return nullptr; }
  virtual const Node* child(int) const { return nullptr; }
  // The node takes its serial parent's input, aligned with the signal that reaches it.
  virtual bool wantsChainInput() const { return false; }
  virtual double tailSeconds() const { return 0.0; }

  // Sizes everything for blocks of up to maxBlock samples and computes the latency; allocates.
  void prepare(double sampleRate, int maxBlock);
  // Clears processing state and wakes the node; keeps parameters and sizes.
  void reset();
  // In place; channelCount 1 or 2, sampleCount at most the prepared maxBlock.
  void process(float* const* channels, int channelCount, int sampleCount, const Transport& transport,
               float* const* chainInput);

  const std::string& id() const { return id_; }
  // NaN is ignored; clamped to 0..1.
  void setWet(float wet);
  float wet() const { return wet_.load(std::memory_order_relaxed); }
  std::atomic<float>& wetCell() { return wet_; }
  static const ParamSpec& wetSpec();
  int findParam(std::string_view paramId) const;
  // False for an unknown id or a NaN value; other values are clamped to the parameter's range.
  bool setParameter(std::string_view paramId, float value);
  // Depth first, pre-order, this node included.
  Node* findNode(std::string_view nodeId);
  void setAutoSleep(bool on);
  int latencySamples() const { return latencySamples_; }
  bool asleep() const { return asleep_; }
  // The largest |sample| of a channel since the last take, cleared by this read.
  float takePeak(int channel);

  NodeMixer mixer;

 protected:
  virtual void prepareNode(double sampleRate, int maxBlock) = 0;
  virtual void resetNode() = 0;
  virtual void processNode(float* const* channels, int channelCount, int sampleCount, const Transport& transport,
                           float* const* chainInput) = 0;
  virtual int computeLatency() const = 0;
  virtual bool wantsDry() const { return false; }
  virtual void processDry(float* const*, int, int) {}
  virtual void postProcess(float* const*, int, int) {}
  virtual bool canSleep() const { return false; }

 private:
  void raisePeaks(const float* const* channels, int channelCount, int sampleCount);

  std::string id_;
  std::atomic<float> wet_{1.0f};
  std::int32_t latencySamples_ = 0;
  std::atomic<float> peak_[2] = {0.0f, 0.0f};
  double sampleRate_ = 48000.0;
  bool autoSleep_ = true;
  bool asleep_ = false;
  std::int64_t silentSamples_ = 0;
  std::int32_t wakeCountdown_ = 0;
};

}  // namespace tso
