#pragma once
// Record members read in place from raw record text parsed by simdjson's DOM parser (the text
// path). The document and its parser belong to the caller and outlive the reading.
#include <simdjson.h>

#include "engine/model/json/record_fields.h"

namespace tessaro::audio_engine::model {

// A DOM element with a presence flag; a default value stands for a missing member.
struct DomValue {
  simdjson::dom::element element;
  bool present = false;
};

class DomFields : public RecordFields<DomFields, DomValue> {
public:
  DomFields(Value value, const FieldPath& path, std::vector<std::string>& texts)
      : RecordFields(value, path, texts) {}

  // The last member of this name in document order; none when this context is not an object or
  // has no such member.
  Value find(std::string_view name) const;

  static FieldKind kindOfValue(Value value);
  static bool present(Value value) { return value.present; }
  // Preconditions: the value has the kind in the name.
  static bool boolOf(Value value) { return value.element.get_bool().value_unsafe(); }
  static double numberOf(Value value);
  static std::string_view stringOf(Value value) { return value.element.get_string().value_unsafe(); }
  // The value as nlohmann-json writes it in compact form; numbers keep their representation
  // (floating point, signed or unsigned 64-bit), so both paths give the same text.
  static std::string compactText(Value value);
  static std::size_t sizeOf(Value array) { return arrayOf(array.element).size(); }

  template <class Visit>
  static void forEachElement(Value array, Visit&& visit) {
    for (simdjson::dom::element element : arrayOf(array.element)) visit(Value{element, true});
  }

  // In document order, duplicates included.
  template <class Visit>
  static void forEachMember(Value object, Visit&& visit) {
    for (simdjson::dom::key_value_pair member : objectOf(object.element)) visit(member.key, Value{member.value, true});
  }

  // Empty when the element is of another kind.
  static simdjson::dom::array arrayOf(simdjson::dom::element element) {
    simdjson::dom::array array;
    return element.get_array().get(array) == simdjson::SUCCESS ? array : simdjson::dom::array();
  }
  static simdjson::dom::object objectOf(simdjson::dom::element element) {
    simdjson::dom::object object;
    return element.get_object().get(object) == simdjson::SUCCESS ? object : simdjson::dom::object();
  }
};

}  // namespace tessaro::audio_engine::model
