/*
 * Finds the project record by text view, without building a string, or gives null.
 */
#include "engine/model/store/snapshot.h"

namespace tessaro::audio_engine::model {

std::shared_ptr<const ProjectRecord> Snapshot::projectRecord() const {
  const auto found = project->find(std::string_view("project"));
  return found == project->end() ? nullptr : found->second;
}

}  // namespace tessaro::audio_engine::model
