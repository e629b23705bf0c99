#pragma once
// The basic checks of message schemas. Each accepts the value or fails at its path with its text.
#include <nlohmann/json.hpp>

#include "engine/protocol/schema/check.h"
#include "engine/protocol/schema/schema_path.h"

namespace tessaro::audio_engine::host {

// An integer that fits a signed 64-bit integer, whether written signed or unsigned ("not an integer").
// Every integer the protocol reads is held as a signed 64-bit value, so a larger one is refused
// rather than wrapped.
void checkInteger(const nlohmann::json& value, const SchemaPath& path);
// An integer that fits a signed 32-bit integer ("not an integer"): the protocol range of hello.
void checkInteger32(const nlohmann::json& value, const SchemaPath& path);
// Any number, integer or not ("not a number").
void checkNumber(const nlohmann::json& value, const SchemaPath& path);
void checkString(const nlohmann::json& value, const SchemaPath& path);
void checkBoolean(const nlohmann::json& value, const SchemaPath& path);
// An integer that is at least 1 when read as a signed 64-bit value ("not an integer >= 1").
void checkIntegerAtLeastOne(const nlohmann::json& value, const SchemaPath& path);
// Any object; its members are not looked at.
void checkObject(const nlohmann::json& value, const SchemaPath& path);
// Exactly five signed 64-bit integers ("not an array of 5 integers").
void checkChunk(const nlohmann::json& value, const SchemaPath& path);
// One of the eight record table names.
void checkRecordTable(const nlohmann::json& value, const SchemaPath& path);
// "/x", "\x", "C:/x", "C:\x".
void checkAbsolutePath(const nlohmann::json& value, const SchemaPath& path);
// 16, 24 or 32.
void checkBitDepth(const nlohmann::json& value, const SchemaPath& path);
// null, or {startBeat, endBeat} numbers.
void checkBeatRangeOrNull(const nlohmann::json& value, const SchemaPath& path);
// An object whose every member value names one of the five virtual stems.
void checkStemSolos(const nlohmann::json& value, const SchemaPath& path);
// {path, format, bitDepth?, bitrate?, video?}; video exactly when the format is mp4.
void checkRenderOutput(const nlohmann::json& value, const SchemaPath& path);

}  // namespace tessaro::audio_engine::host
