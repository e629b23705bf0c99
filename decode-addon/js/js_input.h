#pragma once
// Reading the input argument of the JavaScript functions.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <napi.h>

#include "decode-addon/js/audio_input.h"

// The bytes of an ArrayBuffer, copied now (empty without data, as a detached one).
std::vector<std::uint8_t> copyArrayBuffer(Napi::ArrayBuffer buffer);

// The bytes of a value that Node-API reports as a buffer (a Buffer, another typed array or a
// DataView, also over a SharedArrayBuffer), copied now.
std::vector<std::uint8_t> copyBufferView(Napi::Value view);

// The samples of a Float32Array, copied now (empty when it has none, as a detached one).
std::vector<float> copyFloat32Array(Napi::Float32Array array);

// An optional numeric argument: its int32 value when present and a number, else the default.
std::int32_t optionalInt32(const Napi::CallbackInfo& info, std::size_t index, std::int32_t fallback);
// The output sample rate at `index`, 44100 when absent; throws RangeError "sampleRate out of range
// (8000..384000)" outside that range, where a decode would only exhaust memory.
std::int32_t sampleRateArgument(const Napi::CallbackInfo& info, std::size_t index);
std::int64_t optionalInt64(const Napi::CallbackInfo& info, std::size_t index, std::int64_t fallback);

// The input argument of a worker: an ArrayBuffer's bytes copied now (a reference would not keep them:
// the caller may transfer the buffer away, which detaches it and hands its memory on), a string as the
// path; anything else throws a TypeError with `typeError`.
AudioInput audioInputOf(const Napi::Value& value, const char* typeError);
