#pragma once
// A band of a split or a branch of a parallel: a series of children followed by a level in dB and a
// linear balance, both ramped (5 ms and 10 ms).
#include <limits>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/rack/graph/serial_node.h"

namespace tso {

class BranchNode : public SerialNode {
 public:
  BranchNode(std::string id, bool isBand);

  NodeKind kind() const override { return NodeKind::Branch; }
  std::string_view typeName() const override { return isBand_ ? "band" : "branch"; }
  int paramCount() const override { return 2; }
  const ParamSpec* paramSpec(int i) const override;
  std::atomic<float>* paramValue(int i) override;
  bool isBand() const { return isBand_; }
  static const ParamSpec& levelSpec();
  static const ParamSpec& panSpec();

 protected:
  void prepareNode(double sampleRate, int maxBlock) override;
  void resetNode() override;
  void postProcess(float* const* channels, int channelCount, int sampleCount) override;

 private:
  void snapRamps();
  // The linear gain of a level, worked out again only when the level has changed.
  float gainOfLevel(float db);

  bool isBand_;
  std::atomic<float> level_{0.0f};
  std::atomic<float> pan_{0.0f};
  LinearRamp gain_;
  LinearRamp balance_;
  float gainLevelDb_ = std::numeric_limits<float>::quiet_NaN();
  float gainOfLevel_ = 1.0f;
};

}  // namespace tso
