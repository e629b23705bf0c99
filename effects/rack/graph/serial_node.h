#pragma once
// The base of chains, branches and bands: children run one after the other on the same buffers. A
// child that asks for its parent's input gets it through a tap, delayed by the summed latency of
// the children before it, so that it lines up with the signal that reaches that child.
#include <memory>
#include <vector>

#include "effects/rack/graph/alignment_delay.h"
#include "effects/rack/graph/node.h"

namespace tso {

struct ChainTap {
  std::int32_t childIndex = 0;
  AlignmentDelay delay;
  std::vector<float> buffers[2];
  float* pointers[2] = {};
};

class SerialNode : public Node {
 public:
  using Node::Node;

  void addChild(std::unique_ptr<Node> child);
  int childCount() const override { return int(children_.size()); }
  Node* child(int i) override { return children_[std::size_t(i)].get(); }
  const Node* child(int i) const override { return children_[std::size_t(i)].get(); }

 protected:
  void prepareNode(double sampleRate, int maxBlock) override;
  void resetNode() override;
  void processNode(float* const* channels, int channelCount, int sampleCount, const Transport& transport,
                   float* const* chainInput) override;
  int computeLatency() const override;

 private:
  std::vector<std::unique_ptr<Node>> children_;
  std::vector<std::unique_ptr<ChainTap>> taps_;
};

}  // namespace tso
