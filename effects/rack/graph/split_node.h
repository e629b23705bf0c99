#pragma once
// Splits its input into 1 to 5 frequency bands at the "split1".."split4" frequencies, runs each band
// through its own band node, aligns the bands to the slowest and sums them. The dry signal passes a
// second filter bank's all-pass, so that wet and dry stay in phase at any wet amount.
#include <array>
#include <memory>
#include <vector>

#include "effects/modules/dsp/band_filter_bank.h"
#include "effects/rack/graph/alignment_delay.h"
#include "effects/rack/graph/branch_node.h"

namespace tso {

class SplitNode : public Node {
 public:
  static constexpr int kMaxBands = 5;

  explicit SplitNode(std::string id);

  // Appends a band above the bands added so far; at most five.
  void addBand(std::unique_ptr<BranchNode> band);
  NodeKind kind() const override { return NodeKind::Split; }
  std::string_view typeName() const override { return "split"; }
  int paramCount() const override;
  const ParamSpec* paramSpec(int i) const override;
  std::atomic<float>* paramValue(int i) override;
  int childCount() const override { return int(bands_.size()); }
  Node* child(int i) override { return bands_[std::size_t(i)].get(); }
  const Node* child(int i) const override { return bands_[std::size_t(i)].get(); }

 protected:
  void prepareNode(double sampleRate, int maxBlock) override;
  void resetNode() override;
  void processNode(float* const* channels, int channelCount, int sampleCount, const Transport& transport,
                   float* const* chainInput) override;
  int computeLatency() const override { return maxLatency_; }
  bool wantsDry() const override { return bands_.size() > 1; }
  void processDry(float* const* dry, int channelCount, int sampleCount) override;

 private:
  void updateCrossovers(bool snap);

  std::vector<std::unique_ptr<BranchNode>> bands_;
  std::array<std::atomic<float>, 4> splitHz_;
  BandFilterBank bank_;
  std::int32_t maxBlock_ = 1;
  std::int32_t maxLatency_ = 0;
  std::vector<float> bandBuffer_;
  float* slices_[2 * kMaxBands] = {};
  AlignmentDelay bandDelays_[kMaxBands];
  BandFilterBank dryBank_;
};

}  // namespace tso
