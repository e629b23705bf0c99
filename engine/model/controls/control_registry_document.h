#pragma once
// The engine's fixed list of addressable controls, as the JSON document the registry is built from.
#include <string_view>

namespace tessaro::audio_engine::model {

extern const std::string_view controlRegistryDocument;

}  // namespace tessaro::audio_engine::model
