#pragma once
// Building the sample data of results: one ArrayBuffer per channel.
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include <napi.h>

template <class Sample>
Napi::ArrayBuffer sampleBuffer(Napi::Env env, const std::vector<Sample>& samples, std::size_t count) {
  Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(env, count * sizeof(Sample));
  if (count > 0) std::memcpy(buffer.Data(), samples.data(), count * sizeof(Sample));
  return buffer;
}

// An ArrayBuffer that takes over the samples' memory instead of copying it (a decode of a long track
// would otherwise allocate and fill its whole output a second time). A runtime that refuses external
// memory (a V8 sandbox) gets a copy.
template <class Sample>
Napi::ArrayBuffer sampleBuffer(Napi::Env env, std::vector<Sample>&& samples, std::size_t count) {
  if (count == 0 || samples.size() < count) return sampleBuffer(env, samples, count);
  auto owned = std::make_unique<std::vector<Sample>>(std::move(samples));
  try {
    Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(
        env, owned->data(), count * sizeof(Sample),
        [](Napi::Env, void*, std::vector<Sample>* memory) { delete memory; }, owned.get());
    owned.release();
    return buffer;
  } catch (const Napi::Error&) {
    return sampleBuffer(env, *owned, count);
  }
}

// An array with one ArrayBuffer of `count` floats per channel.
inline Napi::Array channelBuffers(Napi::Env env, const std::vector<std::vector<float>>& channels, std::size_t count) {
  Napi::Array data = Napi::Array::New(env, channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) data.Set(static_cast<uint32_t>(i), sampleBuffer(env, channels[i], count));
  return data;
}

inline Napi::Array channelBuffers(Napi::Env env, std::vector<std::vector<float>>&& channels, std::size_t count) {
  Napi::Array data = Napi::Array::New(env, channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    data.Set(static_cast<uint32_t>(i), sampleBuffer(env, std::move(channels[i]), count));
  }
  return data;
}
