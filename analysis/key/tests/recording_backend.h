#pragma once
// An ONNX backend that records the frame count (shape[3] of the first input) of every window it is
// run over, so tests can check how long tracks are cut into chunks.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/ml/onnx_backend.h"

namespace tessaro::inference::testing {

class RecordingBackend final : public ml::InferenceBackend {
 public:
  explicit RecordingBackend(const std::string& model) { inner_.load(model); }
  void load(const std::string& path) override { inner_.load(path); }
  void run(const std::vector<ml::InputTensor>& inputs, ml::OutputMap& outputs) override {
    windows.push_back(inputs.at(0).shape[3]);
    inner_.run(inputs, outputs);
  }
  std::string describe() const override { return inner_.describe(); }
  bool isLoaded() const override { return inner_.isLoaded(); }

  std::vector<std::int64_t> windows;

 private:
  ml::OnnxBackend inner_;
};

}  // namespace tessaro::inference::testing
