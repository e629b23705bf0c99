#pragma once
// The vocals module ("vocals"): the vocals model over windows of the shared log-mel features gives a
// vocal probability per 10 ms frame; the running median of that curve, cut at the threshold, gives
// the vocal segments, and the curve goes out as Base64 bytes at 25 values per second.
#include <memory>
#include <string>
#include <vector>

#include "analysis/ml/inference_backend.h"
#include "analysis/ml/stage_timer.h"
#include "analysis/vocals/vocals_params.h"
#include "analysis/worker/module.h"
#include "analysis/worker/module_config_head.h"

namespace tessaro::inference::vocals {

struct VocalsConfig {
  worker::ModuleConfigHead head;
  VocalsParams params;
};

class VocalsModule : public worker::IModule {
 public:
  explicit VocalsModule(VocalsConfig config);

  std::string name() const override { return "vocals"; }
  // Logs the model's description when one is held.
  bool prepare(std::int32_t fftBackend) override;
  // Never throws: without a usable model the module is loaded and answers with an error object.
  void load(const std::string& modelsDir, ComputeDevice device) override;
  // Whether a load ran since the last unload, whatever it found.
  bool isLoaded() const override;
  std::string analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) override;

 private:
  std::string analyzeFeatures(const audio::AudioBuffer& audio, const worker::ProgressFunction& progress);

  VocalsConfig config_;
  std::unique_ptr<ml::InferenceBackend> backend_;
  ml::StageTimer timer_;
};

// Copies one window's kept values (after its context) into curve from start: the output "prob", else
// the first. Throws std::runtime_error "model returned no output" or "model output has N frames,
// expected <windowFrames>" when it holds fewer than the kept values and the context.
void copyWindowOutput(const ml::OutputMap& outputs, const VocalsParams& params, int start, std::vector<float>& curve);

std::unique_ptr<worker::IModule> makeVocalsModule();

}  // namespace tessaro::inference::vocals
