#pragma once
// The JSON form of a chunk map in the chunk-map directory.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/codec/frames/chunk_map.h"

namespace tessaro::audio_engine::render {

// The object written for a chunk map under its name (the file's stem).
nlohmann::json chunkMapToJson(const codec::ChunkMap& map, const std::string& name);

// The compact text written to a file: no white space, members in byte order, UTF-8 as it is.
std::string chunkMapText(const codec::ChunkMap& map, const std::string& name);

// A chunk map from a parsed value: version 2 or more, a positive original sample count and a
// chunks array that is not empty, each chunk at a non-negative entry with at least one entry and a
// positive frame count; none for anything else. Numbers may also come as {"$v": number}.
std::optional<codec::ChunkMap> chunkMapFromJson(const nlohmann::json& value);

// The chunks array of an object: "chunks" itself, or its "array" or "$v" member.
const nlohmann::json* findChunksArray(const nlohmann::json& value);

// A member's number, or the number in its "$v" member; 0 otherwise.
double jsonNumber(const nlohmann::json& object, const char* member);

// True when every chunk starts at a non-negative entry, holds at least one entry and decodes to a
// positive number of frames.
bool chunksAreWellFormed(const codec::ChunkMap& map) noexcept;

}  // namespace tessaro::audio_engine::render
