#pragma once
#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace tessaro::audio_engine::model {

// A parsed document element as a JSON value; a repeated key keeps its last value, as
// nlohmann-json's own parser does.
nlohmann::json documentToJson(simdjson::dom::element element);

}  // namespace tessaro::audio_engine::model
