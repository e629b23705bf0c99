#include "engine/model/json/field_path.h"

namespace tessaro::audio_engine::model {

std::string FieldPath::text() const {
  std::string result = parent ? parent->text() : std::string();
  result += piece;
  return result;
}

}  // namespace tessaro::audio_engine::model
