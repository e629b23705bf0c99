#pragma once
// The key module ("key"): a variable-Q transform of the 22050 Hz mono signal, the key model over its
// lowest 84 bins, and the global key with per-frame keys as JSON.
#include <memory>
#include <string>

#include "analysis/dsp/vqt_transform.h"
#include "analysis/key/key_inference.h"
#include "analysis/key/key_params.h"
#include "analysis/ml/inference_backend.h"
#include "analysis/ml/stage_timer.h"
#include "analysis/worker/module.h"
#include "analysis/worker/module_config_head.h"

namespace tessaro::inference::key {

struct KeyConfig {
  worker::ModuleConfigHead head;
  KeyParams params;
};

class KeyModule : public worker::IModule {
 public:
  explicit KeyModule(KeyConfig config);

  std::string name() const override { return "key"; }
  // Builds the transform; loads the model found by load when no backend is held yet.
  bool prepare(std::int32_t fftBackend) override;
  // Throws ModelLoadError when there is no "key" model, ProviderError for a device this build lacks.
  void load(const std::string& modelsDir, ComputeDevice device) override;
  bool isLoaded() const override;
  std::string analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) override;

  const std::string& modelPath() const noexcept { return config_.head.modelPath; }

 private:
  KeyConfig config_;
  std::unique_ptr<dsp::VqtTransform> transform_;
  std::unique_ptr<ml::InferenceBackend> backend_;
  ml::StageTimer timer_;
};

// The result text of a finished inference over a signal of signalLength samples before any padding;
// laps "post" on the timer before it writes the timings.
std::string keyResultJson(const KeyInference& inference, const KeyParams& params, std::size_t signalLength,
                          bool padded, ml::StageTimer& timer);

std::unique_ptr<worker::IModule> makeKeyModule();

}  // namespace tessaro::inference::key
