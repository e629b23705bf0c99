#pragma once
// From the phrase model's outputs to labelled segments: boundary picking on the activation and the
// label of the stretch between two cuts.
#include <string>
#include <vector>

#include "analysis/phrases/frame_matrix.h"

namespace tessaro::inference::phrases {

struct PhraseSegment {
  int start = 0;  // output frames
  int end = 0;    // exclusive
  std::string label;
};

// "bridge", "chorus", "inst", "intro", "outro", "silence", "solo", "verse".
const std::vector<std::string>& phraseLabels();

// Over mirrored indices (the edge sample not repeated) i - w/2 .. i + w/2.
std::vector<float> movingMax(const float* values, int n, int w);
std::vector<float> movingMean(const float* values, int n, int w);

// Frames whose activation is its window's maximum, at least both moving means and the threshold.
std::vector<int> pickBoundaries(const float* activation, int n, float outputFps, float peakWindowSeconds,
                                float longMeanSeconds, float shortMeanSeconds, float peakThreshold);

// Cuts at boundaries at least minFrames apart (and from the end), each stretch labelled by the class
// of the largest mean score (ties to the lower index).
std::vector<PhraseSegment> labelSegments(std::vector<int> boundaries, const float* scores, int n, int k,
                                         const std::vector<std::string>& labels, int minFrames);

// The same rows and floor(n / 2) columns, column i being column 2i.
FrameMatrix decimateFrames(const FrameMatrix& in);

}  // namespace tessaro::inference::phrases
