#pragma once
// The stem worker's wire format: one JSON value per line in each direction, replies and their
// errors, the members of the requests, and the layout of a "process" request's shared audio block
// (32-bit floats, no header: the input channels, then every stem's channels back to back).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "stems/separation/model_type.h"

namespace tessaro::stems_worker {

using Json = nlohmann::json;

// One request line (its "\r" already removed): exactly one JSON value, optionally surrounded by
// whitespace and preceded by a byte-order mark. Throws nlohmann::json::parse_error.
Json parseRequestLine(std::string_view line);
// Compact, keys in ascending byte order, raw UTF-8, invalid UTF-8 replaced by U+FFFD.
std::string serialize(const Json& value);

Json makeReply(const Json& id, Json result);
Json makeErrorReply(const Json& id, const std::string& code, const std::string& message);

// The string member `name` of an object; RequestError BAD_REQUEST "Missing string field '<name>'".
std::string requireString(const Json& object, const std::string& name);
// The "model" member as a model type; BAD_REQUEST "Unknown model type: <name>".
separation::ModelType parseModelType(const Json& request);
// The "device" member ("auto" when absent); BAD_REQUEST "Invalid device: <text>". A member that is
// not a string throws the JSON library's type error.
std::string parseDevice(const Json& request);

// The stems a model type writes back, in the block's order, and its channels.
std::vector<std::string> outputStemsOf(separation::ModelType type);
std::int32_t outputChannelsOf(separation::ModelType type);

struct SharedBlock {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t frames = 0;
};
// The "shm" member of a "process" request, checked against what the model's output needs
// (channels x stems x frames x 4 bytes, computed without overflow). BAD_REQUEST for a missing
// object or name, for fewer than one frame and for a block too small; the JSON library's type error
// for a size or frame count that is not a number.
SharedBlock parseSharedBlock(const Json& request, separation::ModelType type);

}  // namespace tessaro::stems_worker
