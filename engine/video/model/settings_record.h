#pragma once
// One scene settings record: how the video looks while the record governs.
#include <array>
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::video {

struct SettingsRecord {
  std::string key;
  std::string linkMixRecordKey;
  // "color", "gradient", "image", "album", "video" (the native background), "animation",
  // "shadertoy", "lucid", or a kind that an external layer draws.
  std::string background;
  std::string lucidStyleId;
  std::array<float, 4> lucidStyleColor{};
  std::string color;
  std::string backgroundImageKey;
  std::string backgroundImageSize;
  std::string gradientColor;
  std::string gradientBaseColor;
  std::string gradientPosition;
  std::string backgroundVideoSource;  // "track" or "custom"
  std::string backgroundVideoKey;
  std::string backgroundVideoFileLocationPath;
  std::string backgroundVideoLastKnownFilePath;
  std::int32_t animationStyle = 0;        // index into the presets, -1 for a random one
  std::int32_t animationCycleLength = 0;  // bars of four beats between random changes; 0 or less: none
  std::string spectrumAnalyzerStyle;
  double spectrumAnalyzerIntensity = 1.0;
  double spectrumAnalyzerBlur = 7.0;
  bool showParticles = false;
  bool showWavLine = false;
  std::string trackInformationPosition;
  bool trackInformationUppercase = false;
  std::string transitionStyle;
  double transitionLength = 0;
  bool videoBassVignette = false;
  bool reactOnBeat = false;
  std::string json;  // the record's whole object as compact JSON text, keys in ascending order
};

}  // namespace tessaro::audio_engine::video
