#pragma once
// ONNX Runtime on the CPU: one session per loaded model, as many intra-op threads as the machine has
// performance cores. Outputs must be float tensors of at most 6 dimensions.
#include <memory>
#include <string>

#include "analysis/ml/inference_backend.h"

namespace tessaro::inference::ml {

class OnnxBackend final : public InferenceBackend {
 public:
  OnnxBackend();
  ~OnnxBackend() override;

  void load(const std::string& modelPath) override;
  void run(const std::vector<InputTensor>& inputs, OutputMap& outputs) override;
  std::string describe() const override;
  bool isLoaded() const override;

 private:
  struct Session;
  std::unique_ptr<Session> session_;
};

}  // namespace tessaro::inference::ml
