#pragma once
// What a worker holds as its input: the bytes of a whole audio file, or a UTF-8 path.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

using AudioInput = std::variant<std::vector<std::uint8_t>, std::string>;

// Constructs T from the path or the bytes of the input, with the further arguments.
template <class T, class... Arguments>
T* openAudioInput(const AudioInput& input, Arguments&&... arguments) {
  if (const auto* path = std::get_if<std::string>(&input)) return new T(*path, std::forward<Arguments>(arguments)...);
  return new T(std::get<std::vector<std::uint8_t>>(input), std::forward<Arguments>(arguments)...);
}
