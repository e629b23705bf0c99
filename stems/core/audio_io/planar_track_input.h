#pragma once
// A track in the caller's buffers: one planar row of `frames` floats per channel, only read.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "stems/core/audio_io/track_input.h"
#include "stems/core/tensors/tensor.h"

namespace tessaro::core {

class PlanarTrackInput final : public TrackInput {
 public:
  PlanarTrackInput(std::vector<const float*> rows, std::int64_t frames) : rows_(std::move(rows)), frames_(frames) {}
  // The rows of a [channels, frames] tensor, which must outlive this input.
  explicit PlanarTrackInput(const FloatTensor2& audio) : frames_(audio.size(1)) {
    for (std::int64_t c = 0; c < audio.size(0); ++c) rows_.push_back(audio.data() + c * frames_);
  }

  std::int64_t channels() const override { return static_cast<std::int64_t>(rows_.size()); }
  std::int64_t frames() const override { return frames_; }
  void read(std::int64_t channel, std::int64_t offset, std::int64_t count, float* to) const override {
    std::memcpy(to, rows_[static_cast<std::size_t>(channel)] + offset, static_cast<std::size_t>(count) * sizeof(float));
  }

 private:
  std::vector<const float*> rows_;
  std::int64_t frames_;
};

}  // namespace tessaro::core
