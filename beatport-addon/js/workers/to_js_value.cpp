/*
 * Copies a JSON tree into JavaScript values by recursion, one call per element or member, so the
 * depth of the JSON is the depth of the stack.
 */
#include "beatport-addon/js/workers/to_js_value.h"

namespace bridge {

Napi::Value ToJsValue(Napi::Env env, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return env.Null();
    case nlohmann::json::value_t::boolean: return Napi::Boolean::New(env, value.get<bool>());
    case nlohmann::json::value_t::string: return Napi::String::New(env, value.get_ref<const std::string&>());
    case nlohmann::json::value_t::number_float: return Napi::Number::New(env, value.get<double>());
    case nlohmann::json::value_t::number_integer:
      return Napi::Number::New(env, static_cast<double>(value.get<std::int64_t>()));
    // Non-negative integers are parsed as unsigned. Reading them as signed would turn values above
    // 2^63 - 1 negative.
    case nlohmann::json::value_t::number_unsigned:
      return Napi::Number::New(env, static_cast<double>(value.get<std::uint64_t>()));
    case nlohmann::json::value_t::array: {
      Napi::Array array = Napi::Array::New(env, value.size());
      std::uint32_t index = 0;
      for (const auto& element : value) array.Set(index++, ToJsValue(env, element));
      return array;
    }
    case nlohmann::json::value_t::object: {
      Napi::Object object = Napi::Object::New(env);
      // nlohmann::json keeps its members sorted by key, so {"b":1,"a":2} arrives with a first.
      for (const auto& [key, member] : value.items()) object.Set(key, ToJsValue(env, member));
      return object;
    }
    // Binary and discarded values have no JSON counterpart and become undefined.
    default: return env.Undefined();
  }
}

}  // namespace bridge
