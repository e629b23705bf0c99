#pragma once
// Reading the input argument of the JavaScript functions.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <napi.h>

#include "decode-addon/js/audio_input.h"

// An ArrayBuffer kept alive by a reference until the worker is deleted, read on the worker thread.
class HeldArrayBuffer {
 public:
  HeldArrayBuffer() = default;
  explicit HeldArrayBuffer(Napi::ArrayBuffer buffer);

  // The bytes, copied; empty when no buffer is held or it has no data.
  std::vector<std::uint8_t> copy() const;
  bool held() const noexcept { return !reference_.IsEmpty(); }

 private:
  Napi::Reference<Napi::ArrayBuffer> reference_;
  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

// The bytes of an ArrayBuffer, copied now (empty without data).
std::vector<std::uint8_t> copyArrayBuffer(Napi::ArrayBuffer buffer);

// The bytes of a value that Node-API reports as a buffer (a Buffer, another typed array or a
// DataView), copied now.
std::vector<std::uint8_t> copyBufferView(Napi::Value view);

// An optional numeric argument: its int32 value when present and a number, else the default.
std::int32_t optionalInt32(const Napi::CallbackInfo& info, std::size_t index, std::int32_t fallback);
// The output sample rate at `index`, 44100 when absent; throws RangeError "sampleRate out of range
// (8000..384000)" outside that range, where a decode would only exhaust memory.
std::int32_t sampleRateArgument(const Napi::CallbackInfo& info, std::size_t index);
std::int64_t optionalInt64(const Napi::CallbackInfo& info, std::size_t index, std::int64_t fallback);

// The bytes of a whole file for the input of a worker that copies at Execute time: a held buffer
// (copied then) or the path.
struct DeferredInput {
  AudioInput input;
  HeldArrayBuffer buffer;

  // Moves the held bytes into the input when there are any.
  void materialise();
};

// The input argument of such a worker: an ArrayBuffer is held, a string is the path; anything else
// throws a TypeError with `typeError`.
DeferredInput deferredInputOf(const Napi::Value& value, const char* typeError);
