#include "engine/model/json/dom_fields.h"

#include <nlohmann/json.hpp>

#include "engine/model/json/document_to_json.h"

namespace tessaro::audio_engine::model {

FieldKind DomFields::kindOfValue(Value value) {
  if (!value.present) return FieldKind::missing;
  using simdjson::dom::element_type;
  switch (value.element.type()) {
    case element_type::BOOL: return FieldKind::boolean;
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return FieldKind::number;
    case element_type::STRING: return FieldKind::string;
    case element_type::ARRAY: return FieldKind::array;
    case element_type::OBJECT: return FieldKind::object;
    default: return FieldKind::null;
  }
}

DomFields::Value DomFields::find(std::string_view name) const {
  const Value context = value();
  simdjson::dom::object object;
  if (!context.present || context.element.get_object().get(object) != simdjson::SUCCESS) return {};
  Value found;
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (member.key_equals(name)) found = Value{member.value(), true};
  }
  return found;
}

double DomFields::numberOf(Value value) {
  using simdjson::dom::element_type;
  switch (value.element.type()) {
    case element_type::INT64: return static_cast<double>(value.element.get_int64().value_unsafe());
    case element_type::UINT64: return static_cast<double>(value.element.get_uint64().value_unsafe());
    default: return value.element.get_double().value_unsafe();
  }
}

std::string DomFields::compactText(Value value) { return documentToJson(value.element).dump(); }

}  // namespace tessaro::audio_engine::model
