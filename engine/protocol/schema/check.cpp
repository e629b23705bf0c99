/*
 * Builds checks out of smaller checks and walks objects field by field. The lambdas returned by
 * objectOf, arrayOf, nullable and oneOf own their fields, inner check or values, so a built check
 * can be stored and reused. An outer check extends the path and calls the inner one, and the first
 * failure ends the whole walk because failAt throws.
 */
#include "engine/protocol/schema/check.h"

#include <algorithm>
#include <utility>

#include "engine/protocol/bad_message.h"

namespace tessaro::audio_engine::host {

Field optionalField(std::string name, Check check) { return Field{std::move(name), std::move(check), false}; }

void failAt(const SchemaPath& path, std::string_view text) {
  std::string message = path.text();
  message += ": ";
  message += text;
  throw BadMessage(message);
}

namespace {

// A repeated name would make checkMembers count one member twice: fields a, a against
// {"a":1,"x":2} give found == 2, equal to the size, and x would go unnoticed.
bool namesDistinct(const FieldList& fields) {
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    for (auto later = field + 1; later != fields.end(); ++later) {
      if (later->name == field->name) return false;
    }
  }
  return true;
}

// With distinct field names, an object with as many members as fields found has no other member,
// so the search for unknown members is left out.
void checkMembers(const nlohmann::json& value, const FieldList& fields, const SchemaPath& path, bool distinct) {
  if (!value.is_object()) failAt(path, "not an object");
  std::size_t found = 0;
  for (const Field& field : fields) {
    const auto member = value.find(field.name);
    if (member != value.end()) {
      field.check(*member, path.member(field.name));
      ++found;
    } else if (field.required) {
      // Reported when the field's turn comes, so a missing field hides failures of the fields
      // listed after it.
      failAt(path, "missing \"" + field.name + "\"");
    }
  }
  // Pays off for nested objects such as record entries. A member "type" that is not a field leaves
  // found below the size, and the scan then runs and skips it.
  if (distinct && found == value.size()) return;
  for (const auto& member : value.items()) {
    const std::string& name = member.key();
    if (name == "type") continue;
    const bool known =
        std::any_of(fields.begin(), fields.end(), [&](const Field& field) { return field.name == name; });
    if (!known) failAt(path, "unknown field \"" + name + "\"");
  }
}

}  // namespace

void checkFields(const nlohmann::json& value, const FieldList& fields, const SchemaPath& path) {
  checkMembers(value, fields, path, namesDistinct(fields));
}

Check objectOf(FieldList fields) {
  // Worked out once for all later calls, and before the move below empties the list.
  const bool distinct = namesDistinct(fields);
  return [fields = std::move(fields), distinct](const nlohmann::json& value, const SchemaPath& path) {
    checkMembers(value, fields, path, distinct);
  };
}

Check arrayOf(Check element) {
  return [element = std::move(element)](const nlohmann::json& value, const SchemaPath& path) {
    if (!value.is_array()) failAt(path, "not an array");
    for (std::size_t index = 0; index < value.size(); ++index) element(value[index], path.element(index));
  };
}

Check nullable(Check inner) {
  return [inner = std::move(inner)](const nlohmann::json& value, const SchemaPath& path) {
    if (!value.is_null()) inner(value, path);
  };
}

Check oneOf(std::vector<std::string> values) {
  return [values = std::move(values)](const nlohmann::json& value, const SchemaPath& path) {
    if (!value.is_string()) failAt(path, "not a string");
    const auto& text = value.get_ref<const std::string&>();
    if (std::find(values.begin(), values.end(), text) == values.end()) {
      failAt(path, "unknown value \"" + text + "\"");
    }
  };
}

}  // namespace tessaro::audio_engine::host
