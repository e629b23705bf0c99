/*
 * Connects the beat grid pipeline to the worker's module interface. A successful load must come
 * before analyze, which obtains the features, runs the pipeline on the loaded backend and returns
 * JSON. Each analysis first resets the cancel flag and the timer, which would otherwise carry over
 * from the previous run.
 */
#include "analysis/beatgrid/beatgrid_module.h"

#include "analysis/audio/audio_buffer.h"
#include "analysis/beatgrid/beat_grid_pipeline.h"
#include "analysis/dsp/log_mel_data.h"
#include "analysis/ipc/exception.h"
#include "analysis/ipc/logger.h"
#include "analysis/ml/model_store.h"

namespace tessaro::inference::beatgrid {

BeatgridModule::BeatgridModule(BeatgridConfig config) : config_(std::move(config)), timer_("Beatgrid", Logger::Level::Info) {}

void BeatgridModule::load(const std::string& modelsDir, ComputeDevice device) {
  // A failed load leaves no earlier model behind.
  unload();
  ComputeDevice used = device;
  backend_ = ml::findModelFile(modelsDir, "beatgrid", used, config_.head.modelPath);
  device_ = device;
  // Set last, so that an exception while finding or opening the model leaves the module unloaded.
  loaded_ = true;
  Logger::instance().log(Logger::Level::Info, "Beatgrid model loaded: {} ({})", config_.head.modelPath, computeDeviceName(used));
}

void BeatgridModule::unload() {
  backend_.reset();
  loaded_ = false;
}

// The pointer is tested before the backend is asked, so this can be called at any time, also after
// unload.
bool BeatgridModule::isLoaded() const { return loaded_ && backend_ != nullptr && backend_->isLoaded(); }

bool BeatgridModule::prepare(std::int32_t /*fftBackend*/) {
  if (backend_) Logger::instance().log(Logger::Level::Info, "Beatgrid model: {}", backend_->describe());
  return true;
}

std::string BeatgridModule::analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) {
  clearCancel();
  timer_.reset();
  if (!isLoaded()) throw ModelLoadError("beatgrid model not loaded");
  if (audio.sampleRate != 44100) return "{\"error\": \"beatgrid needs 44100 Hz audio\"}";
  const auto [features, computed] = sharedLogMel(audio);
  timer_.lap("mel");
  // Continues into the pipeline's own reports from 10 to 95, so the values given here must stay
  // outside that range.
  progress(5);
  if (cancelRequested()) return "{}";
  const auto grid = runPipeline(*backend_, *features, config_.params, progress, [this] { return cancelRequested(); }, timer_);
  // Cancelled runs leave here, so the summary, the timing report and the final 100 belong to
  // completed runs only.
  if (!grid) return "{}";
  Logger::instance().log(Logger::Level::Info, "Beatgrid: {} beats, {:.1f} BPM, tier {}, mel {}", grid->beats.size(), grid->bpm,
                         grid->tier, computed ? "computed" : "shared");
  timer_.reportRun();
  progress(100);
  return beatGridJson(*grid);
}

std::unique_ptr<worker::IModule> makeBeatgridModule() { return std::make_unique<BeatgridModule>(BeatgridConfig{}); }

}  // namespace tessaro::inference::beatgrid
