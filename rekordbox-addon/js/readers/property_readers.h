#pragma once
// Readers of the properties of the objects the application hands to `rekordbox`. A property whose
// value is undefined counts as absent everywhere.
#include <napi.h>

#include <cstdint>
#include <span>
#include <string>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox::js {

// True for the JavaScript types object (arrays included, null not) and function.
bool isObjectLike(const Napi::Value& value);
// The object has the property (own or inherited) and its value is not undefined.
bool hasValue(const Napi::Object& object, const char* key);

// Plain number field: a number converted by ToUint32, else the fallback. Never fails.
std::uint32_t getUint32Or(const Napi::Object& object, const char* key, std::uint32_t fallback);
// A string property as UTF-8, else empty text.
std::string getStringOr(const Napi::Object& object, const char* key);
// A boolean property, else the fallback.
bool getBoolOr(const Napi::Object& object, const char* key, bool fallback);
// An array property, else a new empty array.
Napi::Array getArrayOrEmpty(const Napi::Object& object, const char* key);

// Strict number field: absent gives the fallback; otherwise TypeError "<path> must be a number",
// TypeError "<path> must be an integer" or RangeError "<path> must be within 0..<max>".
std::uint32_t readCheckedUint(const std::string& label, const Napi::Object& object, const char* key,
                              std::uint32_t max, std::uint32_t fallback);
// A signed 16-bit millisecond offset, with the texts of `gridOffsetMs` under `label`.
std::int16_t readOffsetMs(const Napi::Value& value, const std::string& label);
// The value when it is an object or function, else TypeError "<label> must be an object".
Napi::Object requireObject(const std::string& label, const Napi::Value& value);
std::string indexLabel(const std::string& label, std::size_t index);
// "<label>.<key>", or the key alone when the label is empty.
std::string fieldPath(const std::string& label, const char* key);

// The length of a list that the section stores; more than `max` entries is a RangeError
// "<path>: at most <max> entries", raised before anything is allocated for them.
std::uint32_t checkedListLength(const Napi::Array& list, const std::string& path, std::uint64_t max);

// Buffers: a copy of the bytes of any Buffer or typed-array view, else no bytes.
Bytes bufferBytes(const Napi::Value& value);
// The bytes of a Buffer in place.
std::span<const std::uint8_t> bufferView(const Napi::Value& value);
Napi::Buffer<std::uint8_t> bytesToBuffer(Napi::Env env, std::span<const std::uint8_t> bytes);
// A string whose UTF-16 units are the bytes, each taken as one Latin-1 character.
Napi::String latin1String(Napi::Env env, const std::string& bytes);
// An Error whose message keeps UTF-16 text exactly, lone surrogates included.
Napi::Error utf16Error(Napi::Env env, const std::u16string& message);

}  // namespace tessaro::exporter::rekordbox::js
