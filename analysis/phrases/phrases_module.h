#pragma once
// The phrases module ("phrases"): log filterbank features and two self-similarity lag matrices of
// the 44100 Hz mono signal, the phrase model over them, boundaries picked from its activation and the
// stretches between them labelled, as JSON.
#include <memory>
#include <string>

#include "analysis/dsp/stft.h"
#include "analysis/ml/inference_backend.h"
#include "analysis/ml/stage_timer.h"
#include "analysis/phrases/log_filterbank.h"
#include "analysis/phrases/phrases_params.h"
#include "analysis/phrases/sslm_builder.h"
#include "analysis/worker/module.h"
#include "analysis/worker/module_config_head.h"

namespace tessaro::inference::phrases {

struct PhrasesConfig {
  worker::ModuleConfigHead head;
  PhrasesParams params;
};

class PhrasesModule : public worker::IModule {
 public:
  explicit PhrasesModule(PhrasesConfig config);

  std::string name() const override { return "phrases"; }
  // Builds the filterbank, the STFT and the lag-matrix builder; DspError for a backend other than MKL.
  bool prepare(std::int32_t fftBackend) override;
  // Throws ModelLoadError when there is no "phrases" model.
  void load(const std::string& modelsDir, ComputeDevice device) override;
  bool isLoaded() const override;
  std::string analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) override;

 private:
  PhrasesConfig config_;
  Filterbank filterbank_;
  std::unique_ptr<dsp::STFT> stft_;
  std::unique_ptr<SslmBuilder> sslm_;
  std::unique_ptr<ml::InferenceBackend> backend_;
  ml::StageTimer timer_;
};

// ln(v + 1e-6) of every value, by the polynomial approximation, four values at a time.
void logFeatures(std::vector<float>& values);

// Whether TSO_SIM_HALFRATE asks for half-rate features (read once per process).
bool halfRateRequested();

std::unique_ptr<worker::IModule> makePhrasesModule();

}  // namespace tessaro::inference::phrases
