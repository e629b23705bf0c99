#include "engine/model/json/list_element_failure.h"

namespace tessaro::audio_engine::model {

std::string listElementFailure(FieldKind kind) {
  const char* name = "null";
  switch (kind) {
    case FieldKind::boolean: name = "boolean"; break;
    case FieldKind::number: name = "number"; break;
    case FieldKind::string: name = "string"; break;
    case FieldKind::array: name = "array"; break;
    case FieldKind::object: name = "object"; break;
    default: break;
  }
  return std::string("[json.exception.type_error.306] cannot use value() with ") + name;
}

}  // namespace tessaro::audio_engine::model
