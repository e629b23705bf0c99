#pragma once
// How the stem service reads the audio it separates: per audio key, a reader of the source's
// planar frames at 44100 Hz, the rate every source is decoded and its stems are read at.
#include <cstdint>
#include <functional>
#include <string>

namespace tessaro::audio_engine::stems {

// Fills left and right with `frames` frames from `start` (which may be negative), zeros wherever
// the range lies outside the source; false when the source cannot be read.
using StemSourceReader = std::function<bool(std::int64_t start, std::int64_t frames, float* left, float* right)>;

// The reader of an audio key, or an empty callable when the key has no source. The service calls
// it on its own thread with its lock held, so it must not call back into the service.
using StemSourceProvider = std::function<StemSourceReader(const std::string& audioKey)>;

}  // namespace tessaro::audio_engine::stems
