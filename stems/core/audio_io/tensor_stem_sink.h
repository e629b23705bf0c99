#pragma once
// Stems into a [sources, channels, frames] tensor, which must outlive the sink.
#include <cstdint>
#include <cstring>

#include "stems/core/audio_io/stem_sink.h"
#include "stems/core/tensors/tensor.h"

namespace tessaro::core {

class TensorStemSink final : public StemSink {
 public:
  explicit TensorStemSink(FloatTensor3& target) : target_(target) {}
  void write(std::int64_t source, std::int64_t channel, std::int64_t offset, std::int64_t count,
             const float* samples) override {
    std::memcpy(target_.data() + target_.offset(source, channel, offset), samples,
                static_cast<std::size_t>(count) * sizeof(float));
  }

 private:
  FloatTensor3& target_;
};

}  // namespace tessaro::core
