#pragma once
// One event of a stretch conversation: a set-up with the beat plan, or a request with its audio.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stretch/events/stretch_beat.h"

namespace tessaro::audio_engine::stretch {

inline constexpr const char* kInitializeEvent = "initialize";
inline constexpr const char* kRequestEvent = "audio-stretch-request";

struct EventDataIn {
  // kInitializeEvent or kRequestEvent; other names are dropped.
  std::string name;
  // Set-up: the conversation's rate and beat plan.
  std::uint32_t sampleRate = 0;
  std::vector<StretchBeat> beats;
  // Request: the input, frame-aligned, and the audio just before it that primes a new stretcher.
  std::vector<float> inputLeft, inputRight;
  std::vector<float> prerollLeft, prerollRight;
  std::int32_t conversationId = 0;
  // Echoed in every answer.
  std::uint32_t tag1 = 0;
  std::uint32_t sequence = 0;
  // Index into the beat plan; echoed.
  std::int32_t beat = 0;
  // Re-create the stretcher first.
  bool restart = false;
  // Ends the stretched passage: flush the stretcher and splice onto the source.
  bool last = false;
  // Output frame where the output starts when the stretcher is (re)created.
  std::int32_t outputOffset = 0;
  std::int32_t inputFrames = 0;
  // Output frame the request's output must reach and not pass; -1 none.
  std::int32_t outputEnd = -1;
  // Input frames from the start of the input to the end point; above 0 corrects towards it.
  std::int32_t framesToEnd = 0;
  // Set-up: "pro" or "eff"; empty keeps the current mode.
  std::string mode;
  bool recordTaps = false;
};

}  // namespace tessaro::audio_engine::stretch
