#pragma once
// The separation service's entry points: load a model of a type, warm it up, and separate one
// request. Models come from the process-wide model cache. Any number of threads may call them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "stems/core/audio_io/stem_sink.h"
#include "stems/core/audio_io/track_input.h"
#include "stems/core/tensors/tensor.h"
#include "stems/mdx/mdx_onnx.h"
#include "stems/separation/model_type.h"
#include "stems/separation/separation_request.h"

namespace tessaro::separation {

enum class DemucsBackend : std::int32_t { torch = 0, onnx = 1 };

DemucsBackend demucsBackend();
// Only onnx can run; torch makes every Demucs load, warm-up and separation fail.
void setDemucsBackend(DemucsBackend backend);
// Stored for the worker's option; no eviction step reads it.
void setEvictDemucsBeforeMdx(bool evict);
bool evictDemucsBeforeMdx();
// Separations running in this process.
std::int32_t activeSeparationCount();

struct MdxModelChoice {
  std::string modelPath;
  bool useVocals = false;
  bool fallbackOccurred = false;
};

// Loads (or finds) the model of the type; true when its session is loaded.
bool loadModelOfType(ModelType type, const std::string& modelPath, const std::string& device);
// Runs the model once on a full-length noise input. A failed run is logged and rethrown (the model
// stays cached); core::CancelledError passes as it is.
void warmupModelOfType(ModelType type, const std::string& modelPath, const std::string& device,
                       const std::atomic<bool>* cancel);
SeparationResult separate(const SeparationRequest& request);

// The MDX file and configuration to load: a vocals request on "cpu" or "auto" that resolves to the
// processor takes the instrumental network, whose file name is the vocals file's name with its first
// "vocals" replaced by "instrumental" in the same folder. A file name without "vocals" throws.
MdxModelChoice resolveMdxModel(ModelType type, const std::string& modelPath, const std::string& device);
std::shared_ptr<mdx::MDXOnnx> getMdxModel(const MdxModelChoice& choice, const std::string& requestedPath,
                                          const std::string& device);
// The request's audio, checked: its own input, or its buffers. std::invalid_argument for a wrong
// channel count, a missing buffer or no frames.
std::unique_ptr<core::TrackInput> checkedInput(const SeparationRequest& request, std::int32_t expectedChannels);
// Where the model's sources go: the request's writer, or the result's stems (sized here).
std::unique_ptr<core::StemSink> stemSinkFor(const SeparationRequest& request, std::int64_t frames,
                                            SeparationResult& result);

void separateDemucsOnnx(const SeparationRequest& request, const core::TrackInput& input, std::uint64_t segmentFrames,
                        SeparationResult& result);
void separateMdx(const SeparationRequest& request, SeparationResult& result);

}  // namespace tessaro::separation
