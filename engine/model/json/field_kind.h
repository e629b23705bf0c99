#pragma once
#include <cstdint>

namespace tessaro::audio_engine::model {

// The kind of a record member as both readers see it; anything the JSON libraries know beyond these
// (binary values, discarded values) counts as null.
enum class FieldKind : std::uint8_t {
  missing = 0,
  null = 1,
  boolean = 2,
  number = 3,
  string = 4,
  array = 5,
  object = 6,
};

}  // namespace tessaro::audio_engine::model
