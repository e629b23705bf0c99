#pragma once
// A JavaScript answer object as the stream answer parse reads it: properties by name, converted as
// JavaScript converts them, bytes read in place from an ArrayBuffer or a typed array's view.
#include <napi.h>

#include "engine/host/streaming/streaming_answer.h"

namespace tessaro::audio_engine::addon {

class StreamingAnswerReader : public host::StreamingAnswerReader {
 public:
  explicit StreamingAnswerReader(Napi::Object answer) : answer_(answer) {}

  std::string stringOf(const char* name) override;
  std::optional<std::string> textOf(const char* name) override;
  std::optional<double> numberOf(const char* name) override;
  bool truthy(const char* name) override;
  Bytes bytesOf(const char* name) override;

 private:
  Napi::Object answer_;
};

}  // namespace tessaro::audio_engine::addon
