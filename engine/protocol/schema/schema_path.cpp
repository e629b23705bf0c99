/*
 * Spells a path from the root down: appendTo lets the parent write first, then adds ".name" or
 * "[index]", giving "applyRecords.upserts[2].table".
 */
#include "engine/protocol/schema/schema_path.h"

namespace tessaro::audio_engine::host {

std::string SchemaPath::text() const {
  std::string out;
  appendTo(out);
  return out;
}

void SchemaPath::appendTo(std::string& out) const {
  if (parent_ != nullptr) parent_->appendTo(out);
  if (isElement_) {
    out += '[';
    out += std::to_string(index_);
    out += ']';
    return;
  }
  if (parent_ != nullptr) out += '.';
  out += root_;
}

}  // namespace tessaro::audio_engine::host
