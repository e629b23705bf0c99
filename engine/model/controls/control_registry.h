#pragma once
// The engine's fixed list of the controls that automation and the mixer can address.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/controls/control_definition.h"

namespace tessaro::audio_engine::model {

struct ControlRegistry {
  std::string source;
  // In document order; names may repeat ("bpm" occurs twice) and both rows stay.
  std::vector<ControlDefinition> controls;
};

// The process-wide registry, built on the first call; later calls return it without a lock.
const ControlRegistry& controlRegistry();

// Throws std::invalid_argument when the document lacks its shape, a column or a row's cells, and
// nlohmann-json's type error for a cell of the wrong kind.
ControlRegistry buildControlRegistry(const nlohmann::json& document);

}  // namespace tessaro::audio_engine::model
