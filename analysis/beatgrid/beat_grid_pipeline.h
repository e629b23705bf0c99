#pragma once
// The beat grid pipeline: the model's beat activation over the shared log-mel features, beat
// tracking, gap filling and the grid fit (see analysis/README.md for the stages and the result).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/beatgrid/beat_grid_fit.h"
#include "analysis/beatgrid/beatgrid_params.h"
#include "analysis/dsp/log_mel_data.h"
#include "analysis/ml/inference_backend.h"
#include "analysis/ml/stage_timer.h"
#include "analysis/worker/module.h"

namespace tessaro::inference::beatgrid {

// The activation of `frames` frames from the model's outputs: "beat", else the first output; at least
// `frames` values, of which the first `frames` are taken; finite and not constant. ModelOutputError
// "beatgrid model returned no output", "beat activations hold N values, expected F", "beat
// activations are not finite" or "beat activations are constant (...)".
std::vector<float> readBeatActivation(const ml::OutputMap& outputs, int frames);

// Runs the model ("logmel" [1, T, 128] in) and the stages after it. Progress: 10 after the model,
// up to 90 through the beat tracking, 95 after the grid fit. None when cancelled() answered true.
std::optional<BeatGrid> runPipeline(ml::InferenceBackend& backend, const LogMelData& features, const BeatgridParams& params,
                                    const worker::ProgressFunction& progress, const std::function<bool()>& cancelled,
                                    ml::StageTimer& timer);

// {"bpm": 128.000, "firstBeat": 0.4900, "beats": [0.4900, ...], "tier": "pure-linear"}
std::string beatGridJson(const BeatGrid& grid);

}  // namespace tessaro::inference::beatgrid
