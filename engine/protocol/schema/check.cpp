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

void checkFields(const nlohmann::json& value, const FieldList& fields, const SchemaPath& path) {
  if (!value.is_object()) failAt(path, "not an object");
  for (const Field& field : fields) {
    const auto member = value.find(field.name);
    if (member != value.end()) {
      field.check(*member, path.member(field.name));
    } else if (field.required) {
      failAt(path, "missing \"" + field.name + "\"");
    }
  }
  for (const auto& member : value.items()) {
    const std::string& name = member.key();
    if (name == "type") continue;
    const bool known =
        std::any_of(fields.begin(), fields.end(), [&](const Field& field) { return field.name == name; });
    if (!known) failAt(path, "unknown field \"" + name + "\"");
  }
}

Check objectOf(FieldList fields) {
  return [fields = std::move(fields)](const nlohmann::json& value, const SchemaPath& path) {
    checkFields(value, fields, path);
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
