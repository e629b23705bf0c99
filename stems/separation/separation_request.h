#pragma once
// One separation as the service takes it and gives it back: planar float audio in, named stems out.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stems/core/audio_io/track_input.h"
#include "stems/separation/model_type.h"
#include "stems/separation/stem_writer.h"

namespace tessaro::separation {

struct SeparationRequest {
  ModelType model = ModelType::demucs;
  std::string modelPath;
  std::string device = "auto";
  std::vector<const float*> channels;  // one planar buffer per channel, `frames` long; only read
  std::int64_t frames = 0;
  // Read instead of `channels` and `frames` when set: audio the service reads piece by piece.
  const core::TrackInput* input = nullptr;
  // When set, the stems go here as they are finished and the result holds none.
  StemWriter* output = nullptr;
  // (progress 0 to 1, speed in seconds of audio per second, model name, device name); may be empty.
  std::function<void(float progress, float speed, const std::string& modelName, const std::string& deviceName)>
      onProgress;
  const std::atomic<bool>* cancelFlag = nullptr;  // may be null
};

struct Stem {
  std::vector<float> left;
  std::vector<float> right;  // empty for a mono stem
  bool mono = false;
};

struct SeparationResult {
  std::vector<Stem> stems;  // in the model's output order; empty when the request had an output
  std::vector<std::string> stemNames;
  std::int32_t sampleRate = 44100;
  std::int32_t channels = 2;
  std::string requestedDevice;
  std::string deviceName;
  std::string deviceType;
  bool fallbackOccurred = false;
  std::string fallbackReason;

  // The stem of that name, or null.
  const Stem* findStem(const std::string& name) const;
};

}  // namespace tessaro::separation
