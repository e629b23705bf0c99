/*
 * Reads typed values out of JavaScript objects and carries bytes and text across the boundary. The
 * lenient getters return a fallback or an empty value when a key is missing or has another type.
 * The checked readers throw instead, with a label that tells the caller which field is wrong.
 * Which one to use depends on whether a wrong type should be noticed. The functions keep no state
 * between calls.
 */
#include "rekordbox-addon/js/readers/property_readers.h"

#include <algorithm>
#include <cmath>

namespace tessaro::exporter::rekordbox::js {

// Functions count because they can carry properties, and arrays pass too. Null has its own type in
// Node-API and is refused.
bool isObjectLike(const Napi::Value& value) {
  const napi_valuetype type = value.Type();
  return type == napi_object || type == napi_function;
}

// Null counts as a value; only a missing key or undefined does not.
bool hasValue(const Napi::Object& object, const char* key) {
  return object.Has(key) && !object.Get(key).IsUndefined();
}

// There is no range check: the conversion drops fractions and wraps, so 2.9 reads as 2 and -1 as
// 4294967295. Use readCheckedUint where that must be an error.
std::uint32_t getUint32Or(const Napi::Object& object, const char* key, std::uint32_t fallback) {
  if (!object.Has(key)) return fallback;
  const Napi::Value value = object.Get(key);
  return value.IsNumber() ? value.As<Napi::Number>().Uint32Value() : fallback;
}

std::string getStringOr(const Napi::Object& object, const char* key) {
  if (!object.Has(key)) return {};
  const Napi::Value value = object.Get(key);
  return value.IsString() ? value.As<Napi::String>().Utf8Value() : std::string();
}

bool getBoolOr(const Napi::Object& object, const char* key, bool fallback) {
  if (!object.Has(key)) return fallback;
  const Napi::Value value = object.Get(key);
  return value.IsBoolean() ? value.As<Napi::Boolean>().Value() : fallback;
}

Napi::Array getArrayOrEmpty(const Napi::Object& object, const char* key) {
  if (object.Has(key)) {
    const Napi::Value value = object.Get(key);
    if (value.IsArray()) return value.As<Napi::Array>();
  }
  return Napi::Array::New(object.Env());
}

// "a" with key "b" gives "a.b"; an empty label gives the bare key.
std::string fieldPath(const std::string& label, const char* key) {
  return label.empty() ? std::string(key) : label + "." + key;
}

// A wrong type or a fraction is a TypeError, a whole number outside the limits a RangeError. The
// fallback is returned as given, without a test against max.
std::uint32_t readCheckedUint(const std::string& label, const Napi::Object& object, const char* key,
                              std::uint32_t max, std::uint32_t fallback) {
  if (!hasValue(object, key)) return fallback;
  const Napi::Env env = object.Env();
  const Napi::Value value = object.Get(key);
  const std::string path = fieldPath(label, key);
  if (!value.IsNumber()) throw Napi::TypeError::New(env, path + " must be a number");
  const double number = value.As<Napi::Number>().DoubleValue();
  if (!std::isfinite(number) || std::trunc(number) != number) {
    throw Napi::TypeError::New(env, path + " must be an integer");
  }
  if (number < 0 || number > max) {
    throw Napi::RangeError::New(env, path + " must be within 0.." + std::to_string(max));
  }
  return static_cast<std::uint32_t>(number);
}

// 12.5 is a TypeError and 40000 a RangeError. The range test precedes the cast, so the narrowing
// keeps the value.
std::int16_t readOffsetMs(const Napi::Value& value, const std::string& label) {
  const Napi::Env env = value.Env();
  if (!value.IsNumber()) throw Napi::TypeError::New(env, label + " must be a number");
  const double number = value.As<Napi::Number>().DoubleValue();
  if (!std::isfinite(number) || std::trunc(number) != number) {
    throw Napi::TypeError::New(env, label + " must be an integer number of milliseconds");
  }
  if (number < -32768 || number > 32767) {
    throw Napi::RangeError::New(env, label + " must be within -32768..32767 ms");
  }
  return static_cast<std::int16_t>(number);
}

Napi::Object requireObject(const std::string& label, const Napi::Value& value) {
  if (!isObjectLike(value)) throw Napi::TypeError::New(value.Env(), label + " must be an object");
  return value.As<Napi::Object>();
}

std::string indexLabel(const std::string& label, std::size_t index) {
  return label + "[" + std::to_string(index) + "]";
}

std::uint32_t checkedListLength(const Napi::Array& list, const std::string& path, std::uint64_t max) {
  const std::uint32_t length = list.Length();
  if (length > max) {
    throw Napi::RangeError::New(list.Env(), path + ": at most " + std::to_string(max) + " entries");
  }
  return length;
}

// The span borrows the memory of the JavaScript value, so it must not be used after that value can
// be collected. bufferBytes makes a copy for longer use.
std::span<const std::uint8_t> bufferView(const Napi::Value& value) {
  // The buffer test passes every typed-array and data view; their bytes are the bytes of the view.
  void* data = nullptr;
  std::size_t length = 0;
  NAPI_THROW_IF_FAILED(value.Env(), napi_get_buffer_info(value.Env(), value, &data, &length),
                       std::span<const std::uint8_t>());
  return {static_cast<const std::uint8_t*>(data), length};
}

// A value that is not a buffer gives the same empty result as a buffer of length zero, so callers
// that care must test first.
Bytes bufferBytes(const Napi::Value& value) {
  if (!value.IsBuffer()) return {};
  const std::span<const std::uint8_t> view = bufferView(value);
  return Bytes(view.begin(), view.end());
}

Napi::Buffer<std::uint8_t> bytesToBuffer(Napi::Env env, std::span<const std::uint8_t> bytes) {
  // The data pointer of an empty span may be null; this byte supplies a valid address, and with
  // size 0 nothing is copied from it.
  static const std::uint8_t kNothing = 0;
  return Napi::Buffer<std::uint8_t>::Copy(env, bytes.empty() ? &kNothing : bytes.data(), bytes.size());
}

// Each byte becomes the character with the same code, so 0xE9 arrives as U+00E9. Reading the bytes
// as UTF-8 would not keep such values.
Napi::String latin1String(Napi::Env env, const std::string& bytes) {
  napi_value result = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_create_string_latin1(env, bytes.data(), bytes.size(), &result), Napi::String());
  return Napi::String(env, result);
}

// Built through the C interface so that the UTF-16 text reaches the message without a detour
// through UTF-8. The error is returned, not thrown; that is left to the caller.
Napi::Error utf16Error(Napi::Env env, const std::u16string& message) {
  const Napi::String text = Napi::String::New(env, message);
  napi_value error = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_create_error(env, nullptr, text, &error), Napi::Error());
  return Napi::Error(env, error);
}

}  // namespace tessaro::exporter::rekordbox::js
