#pragma once
// The Lucid scenes of a video export: shader files, styles with their scene sizes and portals,
// artwork and per-track analysis files.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::video {

// One of a portal's four scenes; coordinates in the scene picture's unit square, y downwards.
struct PortalScene {
  double anchorX = 0;
  double anchorY = 0;
  double scale = 1.0;
  double oval = 1.0;
  std::array<double, 4> tile{};
  double feather = 0;                             // the opening's feather
  std::vector<std::pair<double, double>> points;  // the opening's outline, at least one point
};

struct LucidPortal {
  std::filesystem::path atlas;
  bool pixelated = false;
  double imageAspect = 1.0;
  std::vector<PortalScene> scenes;  // exactly four
};

struct LucidStyle {
  std::string kind;  // "acid", "portal" or "various"
  std::filesystem::path fragment;
  std::int32_t sceneWidth = 0;   // 1 to 8192
  std::int32_t sceneHeight = 0;  // 1 to 8192
  double pixelRatio = 1.0;
  std::optional<LucidPortal> portal;
};

// A track's analysis: columns x rows blocks of analysis frames in three raw files.
struct LucidAnalysis {
  double rate = 0;
  double frames = 0;
  std::int32_t columns = 1;
  std::int32_t rows = 1;
  std::filesystem::path spectrogram;
  std::filesystem::path envelope;
  std::filesystem::path levels;
};

struct LucidAssets {
  std::filesystem::path vertex;
  std::filesystem::path output;
  double exposure = 1.05;
  std::map<std::string, LucidStyle> styles;
  std::map<std::string, std::filesystem::path> artwork;  // by track key
  std::filesystem::path fallbackArtwork;
  std::map<std::string, LucidAnalysis> analyses;  // by track key
  std::filesystem::path glyphs;
};

}  // namespace tessaro::audio_engine::video
