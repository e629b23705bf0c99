#pragma once
// The schema combinators: a check accepts a JSON value at a path or throws BadMessage; an object
// schema is an ordered list of fields, each a member name with its check.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/protocol/schema/schema_path.h"

namespace tessaro::audio_engine::host {

using Check = std::function<void(const nlohmann::json& value, const SchemaPath& path)>;

struct Field {
  std::string name;
  Check check;
  bool required = true;
};

using FieldList = std::vector<Field>;

Field optionalField(std::string name, Check check);

// Throws BadMessage "<path>: <text>".
[[noreturn]] void failAt(const SchemaPath& path, std::string_view text);

// The members of the fields are checked in list order, then missing required members are
// reported, then members that are neither "type" nor a field, first in byte order first.
void checkFields(const nlohmann::json& value, const FieldList& fields, const SchemaPath& path);

Check objectOf(FieldList fields);
Check arrayOf(Check element);
Check nullable(Check inner);
Check oneOf(std::vector<std::string> values);

}  // namespace tessaro::audio_engine::host
