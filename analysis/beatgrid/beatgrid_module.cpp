#include "analysis/beatgrid/beatgrid_module.h"

#include "analysis/ipc/exception.h"
#include "analysis/ml/model_path.h"

namespace tessaro::inference::beatgrid {

void BeatgridModule::load(const std::string& modelsDir, ComputeDevice device) {
  const std::string path = ml::lookupModelPath(modelsDir, "beatgrid");
  if (path.empty()) throw ModelLoadError("beatgrid model not found in " + modelsDir);
  config_.head.modelPath = path;
  device_ = device;
  loaded_ = true;
}

std::string BeatgridModule::analyze(const audio::AudioBuffer& /*audio*/, worker::ProgressFunction /*progress*/) {
  clearCancel();
  throw InferenceError("beat grid pipeline not built yet");
}

std::unique_ptr<worker::IModule> makeBeatgridModule() { return std::make_unique<BeatgridModule>(BeatgridConfig{}); }

}  // namespace tessaro::inference::beatgrid
