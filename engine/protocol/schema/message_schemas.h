#pragma once
// The schemas of the incoming message kinds and of the operations of the plugin kind, and the
// validation of a whole message against them.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/protocol/schema/check.h"

namespace tessaro::audio_engine::host {

using SchemaTable = std::map<std::string, FieldList, std::less<>>;

// Kind name to field list, 44 entries; built once on first use.
const SchemaTable& messageSchemas();
// Operation of the plugin kind to the fields it adds to the kind's own, 14 entries.
const SchemaTable& pluginOpSchemas();

// Validates a message against the table and returns its kind name. For messageSchemas, a plugin
// message is validated with its operation's fields under the path "plugin.<op>".
std::string checkMessage(const nlohmann::json& value, const SchemaTable& schemas);

// The shared composite checks.
const Check& upsertListCheck();
const Check& removeListCheck();
const Check& playOptionsCheck();

}  // namespace tessaro::audio_engine::host
