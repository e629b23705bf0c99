#pragma once
// Record members read from a parsed JSON value (the value path).
#include <nlohmann/json.hpp>

#include "engine/model/json/record_fields.h"

namespace tessaro::audio_engine::model {

class JsonFields : public RecordFields<JsonFields, const nlohmann::json*> {
public:
  JsonFields(Value value, const FieldPath& path, std::vector<std::string>& texts)
      : RecordFields(value, path, texts) {}

  // None when this context is not an object or has no such member.
  Value find(std::string_view name) const;

  static FieldKind kindOfValue(Value value);
  static bool present(Value value) { return value != nullptr; }
  // Preconditions: the value has the kind in the name.
  static bool boolOf(Value value) { return value->get<bool>(); }
  static double numberOf(Value value) { return value->get<double>(); }
  static std::string_view stringOf(Value value) { return value->get_ref<const std::string&>(); }
  // The value as nlohmann-json writes it in compact form.
  static std::string compactText(Value value) { return value->dump(); }
  static std::size_t sizeOf(Value array) { return array->size(); }

  template <class Visit>
  static void forEachElement(Value array, Visit&& visit) {
    for (const auto& element : *array) visit(Value(&element));
  }

  // In the order the parsed object presents its members: ascending by name, one per name.
  template <class Visit>
  static void forEachMember(Value object, Visit&& visit) {
    for (auto member = object->begin(); member != object->end(); ++member) {
      visit(std::string_view(member.key()), Value(&member.value()));
    }
  }
};

}  // namespace tessaro::audio_engine::model
