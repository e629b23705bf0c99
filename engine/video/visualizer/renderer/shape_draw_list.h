#pragma once
// One custom shape slot of a prepared frame: its instances and the used parts of its arrays.
#include <cstdint>
#include <vector>

#include "engine/video/visualizer/renderer/shape_batch.h"

namespace tessaro::audio_engine::video::bc {

struct ShapeDrawList {
  bool enabled = false;
  double wrap = 0;
  std::int32_t instanceCount = 0;
  double vertexTotal = 0, indexTotal = 0, borderVertexTotal = 0;
  std::vector<ShapeBatch> batches;
  std::vector<float> positions, colors, texCoords;
  std::vector<std::uint32_t> indices;
  std::vector<float> borderPositions;
};

}  // namespace tessaro::audio_engine::video::bc
