#pragma once
// The beat grid module ("beatgrid"): finds its model "beatgrid" in the models folder. Its pipeline
// comes with the beat grid analysis; until then every analysis fails with an InferenceError.
#include <memory>

#include "analysis/beatgrid/beatgrid_params.h"
#include "analysis/worker/module.h"
#include "analysis/worker/module_config_head.h"

namespace tessaro::inference::beatgrid {

struct BeatgridConfig {
  worker::ModuleConfigHead head;
  BeatgridParams params;
};

class BeatgridModule : public worker::IModule {
 public:
  explicit BeatgridModule(BeatgridConfig config) : config_(std::move(config)) {}

  std::string name() const override { return "beatgrid"; }
  // Throws ModelLoadError "beatgrid model not found in <folder>".
  void load(const std::string& modelsDir, ComputeDevice device) override;
  std::string analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) override;

  const BeatgridConfig& config() const noexcept { return config_; }

 private:
  BeatgridConfig config_;
};

// The module with the head and parameter defaults.
std::unique_ptr<worker::IModule> makeBeatgridModule();

}  // namespace tessaro::inference::beatgrid
