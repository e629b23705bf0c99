#pragma once
#include <napi.h>

#include <nlohmann/json.hpp>

namespace bridge {

// A JSON value as a JavaScript value; integers keep their whole value (as exactly as a double can).
Napi::Value ToJsValue(Napi::Env env, const nlohmann::json& value);

}  // namespace bridge
