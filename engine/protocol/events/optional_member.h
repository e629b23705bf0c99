#pragma once
#include <optional>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::host {

// Writes an optional member only when it holds a value: absent members stay absent in the JSON.
template <typename T>
void setWhenPresent(nlohmann::json& object, const char* key, const std::optional<T>& member) {
  if (member) object[key] = *member;
}

}  // namespace tessaro::audio_engine::host
