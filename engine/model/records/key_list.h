#pragma once
// Lists of record keys ("automations", "primaryAutomation", "mixList", ...). A string element gives
// its text, any other element its compact JSON text; nothing is skipped and nothing is reported.
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"

namespace tessaro::audio_engine::model {

std::vector<std::string> readKeyList(const JsonFields& record, std::string_view name);
std::vector<std::string> readKeyList(const DomFields& record, std::string_view name);

}  // namespace tessaro::audio_engine::model
