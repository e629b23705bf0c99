/*
 * Applies level and balance to what the children produced. The parameter cells are read once per
 * block as ramp targets; samples get their own gains while a ramp moves and fixed ones once both
 * have settled. Preparing and resetting jump both ramps to the current parameters, so processing
 * does not start with a fade.
 */
#include "effects/rack/graph/branch_node.h"

#include <cmath>
#include <utility>

namespace tso {

namespace {

constexpr ParamSpec kLevelSpec{"level", "Level", "dB", ParamKind::Decibels, -60.0f, 12.0f, 0.0f, 1, {}};
constexpr ParamSpec kPanSpec{"pan", "Pan", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 1, {}};

// The bottom of the range is true silence instead of the 0.001 that -60 dB works out to.
float levelGain(float db) { return db <= -60.0f ? 0.0f : std::pow(10.0f, db * 0.05f); }

}  // namespace

BranchNode::BranchNode(std::string id, bool isBand) : SerialNode(std::move(id)), isBand_(isBand) {
  gain_.snap(1.0f);
  balance_.snap(0.0f);
}

const ParamSpec& BranchNode::levelSpec() { return kLevelSpec; }
const ParamSpec& BranchNode::panSpec() { return kPanSpec; }

const ParamSpec* BranchNode::paramSpec(int i) const {
  if (i == 0) return &kLevelSpec;
  if (i == 1) return &kPanSpec;
  return nullptr;
}

std::atomic<float>* BranchNode::paramValue(int i) {
  if (i == 0) return &level_;
  if (i == 1) return &pan_;
  return nullptr;
}

void BranchNode::prepareNode(double sampleRate, int maxBlock) {
  SerialNode::prepareNode(sampleRate, maxBlock);
  gain_.prepare(sampleRate, 5.0);
  balance_.prepare(sampleRate, 10.0);
  snapRamps();
}

void BranchNode::resetNode() {
  SerialNode::resetNode();
  snapRamps();
}

float BranchNode::gainOfLevel(float db) {
  // Written as a negated equality so that the initial NaN forces the first calculation.
  if (!(db == gainLevelDb_)) {
    gainLevelDb_ = db;
    gainOfLevel_ = levelGain(db);
  }
  return gainOfLevel_;
}

void BranchNode::snapRamps() {
  gain_.snap(gainOfLevel(level_.load(std::memory_order_relaxed)));
  balance_.snap(pan_.load(std::memory_order_relaxed));
}

void BranchNode::postProcess(float* const* channels, int channelCount, int n) {
  const bool stereo = channelCount > 1;
  gain_.setTarget(gainOfLevel(level_.load(std::memory_order_relaxed)));
  balance_.setTarget(stereo ? pan_.load(std::memory_order_relaxed) : 0.0f);
  float* left = channels[0];
  float* right = stereo ? channels[1] : nullptr;
  if (gain_.moving() || balance_.moving()) {
    for (int i = 0; i < n; ++i) {
      // Both ramps advance even for one channel, so neither is left moving.
      const float p = balance_.next();
      const float g = gain_.next();
      if (right == nullptr) {
        left[i] *= g;
        continue;
      }
      // The balance only turns the far side down: 0.5 halves the left and leaves the right as it
      // is.
      left[i] *= (p > 0.0f ? 1.0f - p : 1.0f) * g;
      right[i] *= (p < 0.0f ? 1.0f + p : 1.0f) * g;
    }
    return;
  }
  // One channel has no balance, even while a balance snapped from "pan" is still settling.
  const float p = stereo ? balance_.value : 0.0f;
  const float g = gain_.value;
  if (g == 1.0f && p == 0.0f) return;
  const float leftGain = (p > 0.0f ? 1.0f - p : 1.0f) * g;
  const float rightGain = (p < 0.0f ? 1.0f + p : 1.0f) * g;
  for (int i = 0; i < n; ++i) left[i] *= leftGain;
  if (right != nullptr)
    for (int i = 0; i < n; ++i) right[i] *= rightGain;
}

}  // namespace tso
