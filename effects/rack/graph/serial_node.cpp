/*
 * Runs the children in place, in the order they were added, and feeds delayed copies of the node's
 * input to those that ask for it. prepareNode prepares each child before reading its latency and
 * builds the taps in child order, which lets processNode match them with a single moving index.
 */
#include "effects/rack/graph/serial_node.h"

#include <algorithm>
#include <utility>

namespace tso {

void SerialNode::addChild(std::unique_ptr<Node> child) { children_.push_back(std::move(child)); }

void SerialNode::prepareNode(double sampleRate, int maxBlock) {
  taps_.clear();
  int before = 0;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    Node& child = *children_[i];
    child.prepare(sampleRate, maxBlock);
    if (child.wantsChainInput()) {
      auto tap = std::make_unique<ChainTap>();
      tap->childIndex = std::int32_t(i);
      // With earlier children of 10 and 20 samples, the third child's tap is delayed by 30.
      tap->delay.prepare(before);
      for (int c = 0; c < 2; ++c) {
        tap->buffers[c].assign(std::size_t(std::max(maxBlock, 1)), 0.0f);
        tap->pointers[c] = tap->buffers[c].data();
      }
      taps_.push_back(std::move(tap));
    }
    before += child.latencySamples();
  }
}

int SerialNode::computeLatency() const {
  int sum = 0;
  for (const std::unique_ptr<Node>& child : children_) sum += child->latencySamples();
  return sum;
}

void SerialNode::processNode(float* const* channels, int channelCount, int n, const Transport& transport,
                             float* const*) {
  const int count = std::min(channelCount, 2);
  // The taps read the channels before the first child overwrites them.
  for (const std::unique_ptr<ChainTap>& tap : taps_) tap->delay.process(channels, tap->pointers, count, n);
  std::size_t nextTap = 0;
  for (std::size_t j = 0; j < children_.size(); ++j) {
    float* const* chainInput = nullptr;
    if (nextTap < taps_.size() && taps_[nextTap]->childIndex == std::int32_t(j)) chainInput = taps_[nextTap++]->pointers;
    children_[j]->process(channels, count, n, transport, chainInput);
  }
}

void SerialNode::resetNode() {
  for (const std::unique_ptr<Node>& child : children_) child->reset();
  for (const std::unique_ptr<ChainTap>& tap : taps_) tap->delay.reset();
}

}  // namespace tso
