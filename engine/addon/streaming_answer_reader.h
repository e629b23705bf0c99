#pragma once
// A JavaScript answer object as the stream answer parse reads it: properties by name, converted as
// JavaScript converts them, bytes read in place from an ArrayBuffer or a typed array's view. Each
// read may run the caller's code (a getter), and after each one `afterRead` is called, which may
// throw to end the parse.
#include <napi.h>

#include <functional>
#include <utility>

#include "engine/host/streaming/streaming_answer.h"

namespace tessaro::audio_engine::addon {

class StreamingAnswerReader : public host::StreamingAnswerReader {
 public:
  StreamingAnswerReader(Napi::Object answer, std::function<void()> afterRead)
      : answer_(answer), afterRead_(std::move(afterRead)) {}

  std::string stringOf(const char* name) override;
  std::optional<std::string> textOf(const char* name) override;
  std::optional<double> numberOf(const char* name) override;
  bool truthy(const char* name) override;
  Bytes bytesOf(const char* name) override;

 private:
  Napi::Value read(const char* name);

  Napi::Object answer_;
  std::function<void()> afterRead_;
};

}  // namespace tessaro::audio_engine::addon
