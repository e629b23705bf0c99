#pragma once
// Building the sample data of results: one ArrayBuffer per channel, filled by copying.
#include <cstddef>
#include <cstring>
#include <vector>

#include <napi.h>

template <class Sample>
Napi::ArrayBuffer sampleBuffer(Napi::Env env, const std::vector<Sample>& samples, std::size_t count) {
  Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(env, count * sizeof(Sample));
  if (count > 0) std::memcpy(buffer.Data(), samples.data(), count * sizeof(Sample));
  return buffer;
}

// An array with one ArrayBuffer of `count` floats per channel.
inline Napi::Array channelBuffers(Napi::Env env, const std::vector<std::vector<float>>& channels, std::size_t count) {
  Napi::Array data = Napi::Array::New(env, channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) data.Set(static_cast<uint32_t>(i), sampleBuffer(env, channels[i], count));
  return data;
}
