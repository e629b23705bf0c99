/*
 * Owns its branches and processes them through shared scratch buffers, with one delay per branch
 * kept in the same order as the branches.
 */
#pragma once
// Feeds every branch the same input, aligns the branches to the slowest and sums them.
#include <memory>
#include <vector>

#include "effects/rack/graph/alignment_delay.h"
#include "effects/rack/graph/branch_node.h"

namespace tso {

class ParallelNode : public Node {
 public:
  using Node::Node;

  void addBranch(std::unique_ptr<BranchNode> branch);
  NodeKind kind() const override { return NodeKind::Parallel; }
  std::string_view typeName() const override { return "parallel"; }
  int childCount() const override { return int(branches_.size()); }
  // i is not checked and has to lie in 0..childCount() - 1.
  Node* child(int i) override { return branches_[std::size_t(i)].get(); }
  const Node* child(int i) const override { return branches_[std::size_t(i)].get(); }

 protected:
  void prepareNode(double sampleRate, int maxBlock) override;
  void resetNode() override;
  void processNode(float* const* channels, int channelCount, int sampleCount, const Transport& transport,
                   float* const* chainInput) override;
  // Valid only once prepareNode has taken the maximum over the prepared branches; 0 until then.
  int computeLatency() const override { return maxLatency_; }

 private:
  std::vector<std::unique_ptr<BranchNode>> branches_;
  std::int32_t maxLatency_ = 0;
  std::vector<float> input_[2];
  std::vector<float> work_[2];
  // branchDelays_[i] belongs to branches_[i]; prepareNode rebuilds the list.
  std::vector<AlignmentDelay> branchDelays_;
};

}  // namespace tso
