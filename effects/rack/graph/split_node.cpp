/*
 * Splits a block into bands, processes and aligns each band in its own slices and sums them back
 * into the channels. prepareNode sizes the slices, delays and filter banks from the bands present,
 * so bands are added before it runs. One filter bank serves the signal path and the other the dry
 * path; both take their crossovers from the same atomic cells through updateCrossovers, which
 * keeps their phases matched.
 */
#include "effects/rack/graph/split_node.h"

#include <algorithm>
#include <utility>

namespace tso {

namespace {

constexpr ParamSpec kSplitSpecs[4] = {
    {"split1", "Split 1", "Hz", ParamKind::Frequency, 30.0f, 16000.0f, 250.0f, 1, {}},
    {"split2", "Split 2", "Hz", ParamKind::Frequency, 30.0f, 16000.0f, 2500.0f, 1, {}},
    {"split3", "Split 3", "Hz", ParamKind::Frequency, 30.0f, 16000.0f, 6000.0f, 1, {}},
    {"split4", "Split 4", "Hz", ParamKind::Frequency, 30.0f, 16000.0f, 12000.0f, 1, {}},
};

}  // namespace

SplitNode::SplitNode(std::string id) : Node(std::move(id)) {
  for (int i = 0; i < 4; ++i) splitHz_[std::size_t(i)].store(kSplitSpecs[i].defaultValue, std::memory_order_relaxed);
}

void SplitNode::addBand(std::unique_ptr<BranchNode> band) {
  // A sixth band is destroyed here, because slices_ and bandDelays_ have room for five.
  if (bands_.size() < std::size_t(kMaxBands)) bands_.push_back(std::move(band));
}

// N bands need N - 1 crossovers; the parameters beyond that are hidden, although splitHz_ still
// holds them.
int SplitNode::paramCount() const { return std::max(int(bands_.size()) - 1, 0); }

const ParamSpec* SplitNode::paramSpec(int i) const {
  return i >= 0 && i < paramCount() ? &kSplitSpecs[i] : nullptr;
}

std::atomic<float>* SplitNode::paramValue(int i) {
  return i >= 0 && i < paramCount() ? &splitHz_[std::size_t(i)] : nullptr;
}

void SplitNode::prepareNode(double sampleRate, int maxBlock) {
  maxBlock_ = std::max(maxBlock, 1);
  maxLatency_ = 0;
  for (const std::unique_ptr<BranchNode>& band : bands_) {
    band->prepare(sampleRate, maxBlock_);
    maxLatency_ = std::max(maxLatency_, band->latencySamples());
  }
  // Bands with latencies 0, 64 and 16 are delayed by 64, 0 and 48.
  for (std::size_t i = 0; i < bands_.size(); ++i) bandDelays_[i].prepare(maxLatency_ - bands_[i]->latencySamples());
  bandBuffer_.assign(std::size_t(2 * kMaxBands) * std::size_t(maxBlock_), 0.0f);
  // Each slice holds one channel of one band: band 2, channel 1 is slice 5 and starts at sample 5
  // * maxBlock_.
  for (int k = 0; k < 2 * kMaxBands; ++k) slices_[k] = bandBuffer_.data() + std::size_t(k) * std::size_t(maxBlock_);
  const int bandCount = std::clamp(int(bands_.size()), 1, kMaxBands);
  for (BandFilterBank* bank : {&bank_, &dryBank_}) {
    bank->prepare(sampleRate, 20.0);
    bank->setBandCount(bandCount);
  }
  updateCrossovers(true);
  bank_.clear();
  dryBank_.clear();
}

void SplitNode::updateCrossovers(bool snap) {
  // Gives -1 without bands, so the loop does not run.
  const int crossovers = std::min(int(bands_.size()) - 1, 4);
  for (int i = 0; i < crossovers; ++i) {
    const float hz = splitHz_[std::size_t(i)].load(std::memory_order_relaxed);
    for (BandFilterBank* bank : {&bank_, &dryBank_}) {
      if (snap)
        bank->snapCrossover(i, hz);
      else
        bank->setCrossover(i, hz);
    }
  }
}

void SplitNode::processNode(float* const* channels, int channelCount, int n, const Transport& transport,
                            float* const*) {
  const int count = std::min(channelCount, 2);
  if (bands_.empty()) return;
  // A single band needs no filtering and works on the channels directly; wantsDry is false then,
  // so the dry signal is not filtered either.
  if (bands_.size() == 1) {
    bands_[0]->process(channels, count, n, transport, nullptr);
    return;
  }
  updateCrossovers(false);
  bank_.split(channels, count, n, slices_);
  for (std::size_t i = 0; i < bands_.size(); ++i) {
    float* band[2] = {slices_[2 * i], slices_[2 * i + 1]};
    bands_[i]->process(band, count, n, transport, nullptr);
    bandDelays_[i].process(band, band, count, n);
  }
  for (int c = 0; c < count; ++c) {
    float* out = channels[c];
    std::copy(slices_[c], slices_[c] + n, out);
    for (std::size_t b = 1; b < bands_.size(); ++b) {
      const float* band = slices_[2 * b + std::size_t(c)];
      for (int i = 0; i < n; ++i) out[i] += band[i];
    }
  }
}

void SplitNode::processDry(float* const* dry, int channelCount, int n) {
  // Updates both banks, as processNode does, so neither path depends on the other having run
  // first.
  updateCrossovers(false);
  dryBank_.matchPhase(dry, std::min(channelCount, 2), n);
}

void SplitNode::resetNode() {
  updateCrossovers(true);
  bank_.clear();
  for (const std::unique_ptr<BranchNode>& band : bands_) band->reset();
  for (AlignmentDelay& delay : bandDelays_) delay.reset();
  dryBank_.clear();
}

}  // namespace tso
