#pragma once
// A pattern laid out from its DNA: the record's position over the pattern's time, one segment per
// letter, the segments grouped into strokes that move one way.
#include <vector>

namespace tessaro::audio_engine::scratch {

struct PatternSegment {
  // Fractions of the pattern.
  double startTime = 0.0;
  double endTime = 0.0;
  // Letter units, after the shift that puts the lowest position at 0.
  double startPos = 0.0;
  double endPos = 0.0;
  bool open = true;
  int index = 0;
  bool run = false;
  bool reverse = false;
};

struct Stroke {
  int firstSegment = 0;
  int lastSegment = 0;
  double startTime = 0.0;
  double endTime = 0.0;
  double startPos = 0.0;
  double endPos = 0.0;
};

struct Pattern {
  std::vector<PatternSegment> segments;
  std::vector<Stroke> strokes;
  int beatCount = 0;
};

}  // namespace tessaro::audio_engine::scratch
