#pragma once
// The spectrum's shapes for one frame: coloured bars on the bottom edge, bars flanking a centre
// square, a ring of bars, or white capsule strokes for separate channels.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaro::audio_engine::video {

struct SpectrumPolygon {
  std::array<std::array<double, 2>, 4> points{};
  int corners = 0;  // 3 or 4
  std::array<std::uint8_t, 3> colour{};
};

struct SpectrumStroke {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 0;
};

// n values picked from values at an even step between start and count - margin.
std::vector<float> sampleBins(std::span<const float> values, std::size_t count, std::size_t start, std::size_t margin,
                              bool clampNegatives);

// From violet at 0 to orange at 1.
std::array<std::uint8_t, 3> spectrumColor(double x);

// Appends the stroke unless an end point is not finite.
void pushStroke(std::vector<SpectrumStroke>& strokes, double x0, double y0, double x1, double y1, double width);

struct SpectrumGeometry {
  std::string mode;      // spectrumAnalyzerStyle; "seperate" draws the channels as strokes
  std::string position;  // trackInformationPosition
  bool hasGlobalText = false;
  int width = 0;
  int height = 0;
  bool portrait = false;

  std::vector<SpectrumPolygon> polygons;
  std::vector<SpectrumStroke> strokes;

  void build(std::span<const float> left, std::span<const float> right);

 private:
  void addPolygon(std::initializer_list<std::array<double, 2>> candidates, std::array<std::uint8_t, 3> colour);
  void bottomBars(const std::vector<float>& left, const std::vector<float>& right, bool separate);
  void centreBars(const std::vector<float>& left, const std::vector<float>& right, bool separate, double length,
                  double startX, double topY);
  void ring(std::span<const float> left, std::span<const float> right, double radius);
};

}  // namespace tessaro::audio_engine::video
