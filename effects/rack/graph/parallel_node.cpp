/*
 * Runs the branches one after another on a scratch copy of the input and adds each aligned result
 * to the output. prepareNode fixes the latencies, delays and buffers that processNode relies on,
 * so branches have to be added before it runs, and a block may not exceed the prepared size.
 * Without branches the output is silence.
 */
#include "effects/rack/graph/parallel_node.h"

#include <algorithm>
#include <utility>

namespace tso {

void ParallelNode::addBranch(std::unique_ptr<BranchNode> branch) { branches_.push_back(std::move(branch)); }

void ParallelNode::prepareNode(double sampleRate, int maxBlock) {
  const int block = std::max(maxBlock, 1);
  maxLatency_ = 0;
  for (const std::unique_ptr<BranchNode>& branch : branches_) {
    branch->prepare(sampleRate, block);
    maxLatency_ = std::max(maxLatency_, branch->latencySamples());
  }
  branchDelays_.assign(branches_.size(), AlignmentDelay{});
  // Latencies of 0 and 128 give delays of 128 and 0, so both branches come out 128 samples late.
  for (std::size_t i = 0; i < branches_.size(); ++i) branchDelays_[i].prepare(maxLatency_ - branches_[i]->latencySamples());
  for (int c = 0; c < 2; ++c) {
    input_[c].assign(std::size_t(block), 0.0f);
    work_[c].assign(std::size_t(block), 0.0f);
  }
}

void ParallelNode::processNode(float* const* channels, int channelCount, int n, const Transport& transport,
                               float* const*) {
  const int count = std::min(channelCount, 2);
  for (int c = 0; c < count; ++c) {
    // The channels become the sum, so the input is saved before they are cleared.
    std::copy(channels[c], channels[c] + n, input_[c].data());
    std::fill(channels[c], channels[c] + n, 0.0f);
  }
  float* work[2] = {work_[0].data(), work_[1].data()};
  for (std::size_t i = 0; i < branches_.size(); ++i) {
    for (int c = 0; c < count; ++c) std::copy(input_[c].data(), input_[c].data() + n, work[c]);
    branches_[i]->process(work, count, n, transport, nullptr);
    branchDelays_[i].process(work, work, count, n);
    for (int c = 0; c < count; ++c)
      for (int j = 0; j < n; ++j) channels[c][j] += work[c][j];
  }
}

void ParallelNode::resetNode() {
  for (const std::unique_ptr<BranchNode>& branch : branches_) branch->reset();
  for (AlignmentDelay& delay : branchDelays_) delay.reset();
}

}  // namespace tso
