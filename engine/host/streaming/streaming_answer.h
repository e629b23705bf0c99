#pragma once
// The application's answer to a stream request, read property by property in a fixed order and
// handed to the stream bridge. The reader is the JavaScript object's in the add-on and a test
// entry's elsewhere, so that one parse serves both.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/streaming/bridge/stream_bridge.h"

namespace tessaro::audio_engine::host {

class StreamingAnswerReader {
 public:
  struct Bytes {
    const void* data = nullptr;
    std::size_t length = 0;
  };
  virtual ~StreamingAnswerReader() = default;
  // The property converted as JavaScript's String() would.
  virtual std::string stringOf(const char* name) = 0;
  // The property's text when it is a string, else none.
  virtual std::optional<std::string> textOf(const char* name) = 0;
  // The property's number when it is a number, else none.
  virtual std::optional<double> numberOf(const char* name) = 0;
  virtual bool truthy(const char* name) = 0;
  // An ArrayBuffer's bytes or the bytes a typed array views; nothing for any other value. Valid
  // until the next read.
  virtual Bytes bytesOf(const char* name) = 0;
};

// Thrown for an answer kind that is none of the five; the add-on throws it as a TypeError.
class UnknownStreamingAnswer : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Reads the answer and calls one bridge operation.
void applyStreamingAnswer(StreamingAnswerReader& answer, streaming::StreamBridge& bridge);

}  // namespace tessaro::audio_engine::host
