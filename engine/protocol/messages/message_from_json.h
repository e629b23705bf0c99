#pragma once
// Validation and conversion of one parsed message into its typed form.
#include <nlohmann/json.hpp>

#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

// Validates the value against the kind's schema (BadMessage on a fault) and converts it; texts
// and record bodies are moved out of the value.
Message messageFromJson(nlohmann::json value);

}  // namespace tessaro::audio_engine::host
