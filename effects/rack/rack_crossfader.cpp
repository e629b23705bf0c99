/*
 * Swaps a whole rack under a running audio thread. A posted rack waits in one atomic pointer until
 * process finds no fade running. Process then renders old and new side by side and afterwards
 * parks the old one in an atomic slot for collect to delete. current_, previous_ and the fade
 * position are plain fields, so setRack, prepare and the destructor must not overlap process.
 */
#include "effects/rack/rack_crossfader.h"

#include <algorithm>
#include <cstring>

#include "effects/modules/dsp/rounding.h"

namespace tso {

RackCrossfader::~RackCrossfader() {
  housekeeping();
  delete current_;
  collect();
}

void RackCrossfader::post(std::unique_ptr<Rack> rack) { delete pending_.exchange(rack.release()); }

// Housekeeping comes first so that a rack posted earlier becomes current_ and is deleted here,
// instead of replacing the new one later.
void RackCrossfader::setRack(std::unique_ptr<Rack> rack) {
  housekeeping();
  delete current_;
  current_ = rack.release();
}

void RackCrossfader::housekeeping() {
  delete previous_;
  previous_ = nullptr;
  if (Rack* taken = pending_.exchange(nullptr)) {
    delete current_;
    current_ = taken;
  }
  collect();
}

bool RackCrossfader::retire(Rack* rack) {
  for (std::atomic<Rack*>& slot : retired_) {
    // Reset for each slot, because a failed exchange writes the pointer it found into this
    // variable.
    Rack* empty = nullptr;
    if (slot.compare_exchange_strong(empty, rack)) return true;
  }
  return false;
}

int RackCrossfader::collect() {
  int deleted = 0;
  for (std::atomic<Rack*>& slot : retired_) {
    if (Rack* rack = slot.exchange(nullptr)) {
      delete rack;
      ++deleted;
    }
  }
  return deleted;
}

void RackCrossfader::prepare(double sampleRate, int maxBlock) {
  housekeeping();
  sampleRate_ = sampleRate;
  maxBlock_ = std::max(maxBlock, 1);
  // 48000 Hz gives 960 samples; the minimum of 1 keeps the division in process defined.
  fadeLength_ = std::max(roundHalfAway(sampleRate * 20.0 * 0.001), 1);
  for (std::vector<float>& scratch : scratch_) scratch.resize(std::size_t(maxBlock_), 0.0f);
  if (current_ != nullptr &&
      !(current_->prepared() && current_->sampleRate() == sampleRate_ && current_->maxBlock() >= maxBlock_))
    current_->prepare(sampleRate_, maxBlock_);
}

void RackCrossfader::process(float* const* channels, int channelCount, int frameCount, const Transport& transport) {
  // A rack posted during a fade waits for its end, and of several posted meanwhile only the last
  // is heard.
  if (previous_ == nullptr) {
    if (Rack* taken = pending_.exchange(nullptr)) {
      if (current_ != nullptr) {
        previous_ = current_;
        fadePosition_ = 0;
      }
      current_ = taken;
    }
  }
  // Retries a retire that found every slot taken; until one is free, the old rack keeps running at
  // gain 0.
  if (previous_ != nullptr && fadePosition_ >= fadeLength_ && retire(previous_)) previous_ = nullptr;

  const int count = std::min(channelCount, 2);
  if (count <= 0) return;
  for (int offset = 0; offset < frameCount; offset += maxBlock_) {
    const int frames = std::min(maxBlock_, frameCount - offset);
    float* piece[2] = {channels[0] + offset, count > 1 ? channels[1] + offset : nullptr};
    const Transport at = transportAt(&transport, offset, sampleRate_);
    if (previous_ == nullptr) {
      if (current_ != nullptr) current_->process(piece, count, frames, at);
      continue;
    }
    // Racks process in place, so the old one needs its own copy of the input before the new one
    // overwrites it.
    float* old[2] = {scratch_[0].data(), scratch_[1].data()};
    for (int c = 0; c < count; ++c) std::memcpy(old[c], piece[c], std::size_t(frames) * sizeof(float));
    previous_->process(old, count, frames, at);
    if (current_ != nullptr) current_->process(piece, count, frames, at);
    for (int i = 0; i < frames; ++i) {
      const float g = std::min(float(fadePosition_ + i) / float(fadeLength_), 1.0f);
      for (int c = 0; c < count; ++c) piece[c][i] = old[c][i] + (piece[c][i] - old[c][i]) * g;
    }
    fadePosition_ = std::min(fadePosition_ + frames, fadeLength_);
    if (fadePosition_ >= fadeLength_ && retire(previous_)) previous_ = nullptr;
  }
}

}  // namespace tso
