#pragma once
// Where the effects library and its assets are, and how its messages are pumped: the engine's
// `effects` option, handed to every effects host and synth session the engine makes.
#include <filesystem>
#include <functional>

namespace tessaro::audio_engine::exporter {

struct EffectsOptions {
  std::filesystem::path library;  // the effects library file (fxrack_c)
  std::filesystem::path assets;   // the effects assets folder (presets, the multi-effect core)
  // One turn of the message pump of the application's thread; may be empty.
  std::function<void()> pumpMessages;
  std::filesystem::path logFile;  // the effects library's log file; may be empty
};

}  // namespace tessaro::audio_engine::exporter
