/*
 * Runs one node of the graph around its derived class: the dry signal is captured, the channels
 * are processed in place, and the mixer blends the two by the wet amount before the post step and
 * the meters. A node that may sleep stops processing once its mix has been fully dry for the
 * length of its tail, and waking resets it and holds the mix dry for its latency. Parameters and
 * peaks pass between threads as atomics.
 */
#include "effects/rack/graph/node.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <juce_audio_basics/juce_audio_basics.h>

namespace tso {

namespace {

constexpr ParamSpec kWetSpec{"wet", "Wet", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}};

void raiseTo(std::atomic<float>& peak, float value) {
  float seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends as soon as another thread has stored
  // something at least as high.
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

Node::Node(std::string id) : id_(std::move(id)) {}

const ParamSpec& Node::wetSpec() { return kWetSpec; }

void Node::prepare(double sampleRate, int maxBlock) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
  prepareNode(sampleRate, maxBlock);
  // Order matters: the latency is taken from the prepared node, and the mixer is prepared with it.
  latencySamples_ = computeLatency();
  mixer.prepare(sampleRate, maxBlock, latencySamples_, 10.0);
  mixer.reset(wet());
  silentSamples_ = 0;
  wakeCountdown_ = 0;
  asleep_ = false;
}

void Node::reset() {
  resetNode();
  mixer.reset(wet());
  asleep_ = false;
  silentSamples_ = 0;
  wakeCountdown_ = 0;
}

void Node::process(float* const* channels, int channelCount, int n, const Transport& transport,
                   float* const* chainInput) {
  const float w = wet();
  if (canSleep() && autoSleep_) {
    const bool fullyDry = mixer.rampRemaining() <= 0 && mixer.current() == 0.0f && mixer.target() == 0.0f;
    // The module's tail is only looked at once the mix is fully dry.
    const bool dryThroughTail = fullyDry && [&] {
      const double tail = tailSeconds();
      // A 0.2 s tail still waits the minimum of 0.5 s, 24000 samples at 48 kHz; an infinite tail
      // keeps the node awake.
      return std::isfinite(tail) && double(silentSamples_) >= std::max(tail, 0.5) * sampleRate_;
    }();
    if (w > 0.0f) {
      if (asleep_ || dryThroughTail) {
        // What the node still holds dates from before the pause, so it is cleared, and its output
        // is withheld until the latency has passed.
        resetNode();
        wakeCountdown_ = latencySamples_;
      }
      asleep_ = false;
    } else if (w == 0.0f && dryThroughTail) {
      asleep_ = true;
    }
  } else {
    asleep_ = false;
  }

  // With 64 samples to wait and blocks of 48, the first block is held dry whole; the second holds
  // 16 and starts the ramp towards w for its other 32.
  const int held = std::min(n, wakeCountdown_);
  mixer.retarget(held > 0 ? 0.0f : w);
  const std::int32_t rampBefore = mixer.rampRemaining();

  const bool force = wantsDry();
  if (mixer.captureDry(channels, channelCount, n, force) && force) processDry(mixer.dryBuffers(), channelCount, n);

  if (!asleep_) processNode(channels, channelCount, n, transport, chainInput);

  if (held > 0) {
    mixer.apply(channels, channelCount, held, 0);
    wakeCountdown_ -= held;
    if (held < n) {
      mixer.retarget(w);
      mixer.apply(channels, channelCount, n - held, held);
    }
  } else {
    mixer.apply(channels, channelCount, n, 0);
  }

  // Only samples after the ramp's end count as silent: with 10 left of a block of 32, 22 are
  // added.
  if (w == 0.0f && wakeCountdown_ == 0 && mixer.rampRemaining() <= 0 && mixer.current() == 0.0f)
    silentSamples_ += n - std::min(rampBefore, n);
  else
    silentSamples_ = 0;

  postProcess(channels, channelCount, n);
  raisePeaks(channels, channelCount, n);
}

void Node::raisePeaks(const float* const* channels, int channelCount, int n) {
  const int count = std::min(channelCount, 2);
  for (int c = 0; c < count; ++c) {
    // Every node of every piece: JUCE's vectorised search instead of a loop sample by sample.
    const juce::Range<float> range = juce::FloatVectorOperations::findMinAndMax(channels[c], n);
    const float m = std::max(-range.getStart(), range.getEnd());
    // A piece holding NaN has no peak the meters could show.
    if (m == m) raiseTo(peak_[c], m);
  }
  if (count == 1) raiseTo(peak_[1], peak_[0].load(std::memory_order_relaxed));
}

float Node::takePeak(int channel) {
  if (channel < 0 || channel > 1) return 0.0f;
  // Reading empties the peak, so each call covers the time since the last one.
  return peak_[channel].exchange(0.0f, std::memory_order_relaxed);
}

void Node::setWet(float wet) {
  if (std::isnan(wet)) return;
  wet_.store(std::min(std::max(wet, 0.0f), 1.0f), std::memory_order_relaxed);
}

int Node::findParam(std::string_view paramId) const {
  for (int i = 0; i < paramCount(); ++i) {
    const ParamSpec* spec = paramSpec(i);
    if (spec != nullptr && spec->id == paramId) return i;
  }
  return -1;
}

// Out-of-range values are clamped and still report success; a NaN or an unknown id changes
// nothing.
bool Node::setParameter(std::string_view paramId, float value) {
  const int i = findParam(paramId);
  if (i < 0 || std::isnan(value)) return false;
  const ParamSpec* spec = paramSpec(i);
  std::atomic<float>* cell = paramValue(i);
  if (spec == nullptr || cell == nullptr) return false;
  float stored = value;
  if (value > spec->maxValue)
    stored = spec->maxValue;
  else if (value < spec->minValue)
    stored = spec->minValue;
  cell->store(stored, std::memory_order_relaxed);
  return true;
}

// Searches depth first, so of equal ids the one met first wins.
Node* Node::findNode(std::string_view nodeId) {
  if (id_ == nodeId) return this;
  for (int i = 0; i < childCount(); ++i)
    if (Node* found = child(i)->findNode(nodeId)) return found;
  return nullptr;
}

void Node::setAutoSleep(bool on) {
  autoSleep_ = on;
  for (int i = 0; i < childCount(); ++i) child(i)->setAutoSleep(on);
}

}  // namespace tso
