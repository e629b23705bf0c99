#pragma once
// The ALSA null output that the device test program's HOME configures.
namespace tessaro::audio_engine::engine::testing {

inline constexpr const char* kNullOutput = "Tso null output";

}  // namespace tessaro::audio_engine::engine::testing
