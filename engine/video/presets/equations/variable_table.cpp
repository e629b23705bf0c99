/*
 * Numbers names by keeping a list and a lookup map in step.
 */
#include "engine/video/presets/equations/variable_table.h"

namespace tessaro::audio_engine::video::bc {

std::int32_t VariableTable::slotOf(std::string_view name) {
  std::string key(name);
  const auto found = index_.find(key);
  if (found != index_.end()) return found->second;
  // Taken before the push, so the first name gets slot 0.
  const auto slot = static_cast<std::int32_t>(names_.size());
  names_.push_back(key);
  index_.emplace(std::move(key), slot);
  return slot;
}

}  // namespace tessaro::audio_engine::video::bc
