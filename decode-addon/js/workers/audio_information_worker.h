#pragma once
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <napi.h>

#include "decode-addon/js/js_input.h"
#include "decode-addon/js/track_worker.h"
#include "decode-addon/probing/audio_information.h"

// getAudioInformation(input, sampleRate = 44100): stream facts and the frame table. What it builds
// from a path goes into the chunk decoders' cache.
class AudioInformationWorker : public TrackWorker {
 public:
  using Input = std::variant<std::monostate, std::string, std::vector<std::uint8_t>>;

  AudioInformationWorker(Napi::Env env, Input input, int sampleRate);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  Input input_;
  int sampleRate_;
  std::shared_ptr<const AudioInformation> information_;
};
