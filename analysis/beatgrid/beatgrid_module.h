#pragma once
// The beat grid module ("beatgrid"): its model "beatgrid" gives a beat activation over the shared
// log-mel features of a 44100 Hz buffer; beat tracking and a grid fit turn it into the tempo, the
// beats and the grid's tier (beat_grid_pipeline.h).
#include <memory>

#include "analysis/beatgrid/beatgrid_params.h"
#include "analysis/ml/inference_backend.h"
#include "analysis/ml/stage_timer.h"
#include "analysis/worker/module.h"
#include "analysis/worker/module_config_head.h"

namespace tessaro::inference::beatgrid {

struct BeatgridConfig {
  worker::ModuleConfigHead head;
  BeatgridParams params;
};

class BeatgridModule : public worker::IModule {
 public:
  explicit BeatgridModule(BeatgridConfig config);

  std::string name() const override { return "beatgrid"; }
  // Throws ModelLoadError "beatgrid model not found in <folder>" or when the model cannot be opened,
  // ProviderError for a device this build cannot run.
  void load(const std::string& modelsDir, ComputeDevice device) override;
  void unload() override;
  bool isLoaded() const override;
  // Logs the model's description.
  bool prepare(std::int32_t fftBackend) override;
  // The beat grid JSON; {"error": ...} for audio that is not at 44100 Hz, "{}" when cancelled.
  // Throws ModelLoadError without a loaded model, InferenceError or ModelOutputError from the model.
  std::string analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) override;

  const BeatgridConfig& config() const noexcept { return config_; }

 private:
  BeatgridConfig config_;
  std::unique_ptr<ml::InferenceBackend> backend_;
  ml::StageTimer timer_;
};

// The module with the head and parameter defaults.
std::unique_ptr<worker::IModule> makeBeatgridModule();

}  // namespace tessaro::inference::beatgrid
