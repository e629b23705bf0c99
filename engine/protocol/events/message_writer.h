#pragma once
// The message writer: a typed message back into the JSON object that reads as the same message.
// Defaults the reader filled in are written out; members that hold no value are left out.
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

// Throws the JSON library's parse error when a kept text (a record body, a video specification)
// does not parse, and std::bad_variant_access for a message that holds no kind.
nlohmann::json messageToJson(const Message& message);

nlohmann::json upsertsToJson(const std::vector<RecordUpsert>& upserts);
nlohmann::json removesToJson(const std::vector<RecordRemove>& removes);

}  // namespace tessaro::audio_engine::host
