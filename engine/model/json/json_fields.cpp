#include "engine/model/json/json_fields.h"

namespace tessaro::audio_engine::model {

FieldKind JsonFields::kindOfValue(Value value) {
  if (!value) return FieldKind::missing;
  switch (value->type()) {
    case nlohmann::json::value_t::boolean: return FieldKind::boolean;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return FieldKind::number;
    case nlohmann::json::value_t::string: return FieldKind::string;
    case nlohmann::json::value_t::array: return FieldKind::array;
    case nlohmann::json::value_t::object: return FieldKind::object;
    default: return FieldKind::null;
  }
}

JsonFields::Value JsonFields::find(std::string_view name) const {
  const Value object = value();
  if (!object || !object->is_object()) return nullptr;
  const auto found = object->find(name);
  return found == object->end() ? nullptr : &*found;
}

}  // namespace tessaro::audio_engine::model
