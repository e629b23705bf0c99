/*
 * Checks JavaScript arguments before the methods convert them, and holds the one place where a
 * failure is logged and thrown. requireArguments tests the count, then each type through hasType,
 * whose switch must stay in step with the one in typeName. The predicates only answer true or
 * false, so callers can word their own errors with them.
 */
#include "effects/js/fxrack/method_arguments.h"

#include "effects/foundation/logging/logger.h"
#include "effects/js/napi_argument_log.h"

namespace tessaro::fxjs {
namespace {

const char* typeName(ArgumentType type) {
  switch (type) {
    case ArgumentType::Number: return "Number";
    case ArgumentType::Boolean: return "Boolean";
    case ArgumentType::String: return "String";
    case ArgumentType::Object: return "Object";
    case ArgumentType::Function: return "Function";
    case ArgumentType::TypedArray: return "TypedArray";
    // Lane is reported as Number, so a lane of -1 fails with "expected type Number" although it is
    // one.
    case ArgumentType::Lane: return "Number";
  }
  return "";
}

bool hasType(const Napi::Value& value, ArgumentType type) {
  switch (type) {
    case ArgumentType::Number: return value.IsNumber();
    case ArgumentType::Boolean: return value.IsBoolean();
    case ArgumentType::String: return value.IsString();
    case ArgumentType::Object: return isObjectLike(value);
    case ArgumentType::Function: return value.IsFunction();
    case ArgumentType::TypedArray: return value.IsTypedArray();
    case ArgumentType::Lane: return isLaneNumber(value);
  }
  return false;
}

}  // namespace

// Arrays pass as objects; null and undefined do not.
bool isObjectLike(const Napi::Value& value) { return value.IsObject() || value.IsFunction(); }

bool isLaneNumber(const Napi::Value& value) {
  if (!value.IsNumber()) return false;
  // Compared as a double: NaN fails both tests.
  const double number = value.As<Napi::Number>().DoubleValue();
  // The bound is exclusive: 2147483647.5 passes and 2147483648 does not.
  return number >= 0.0 && number < 2147483648.0;
}

bool isBlockArray(const Napi::Value& value) {
  if (!value.IsTypedArray()) return false;
  const Napi::TypedArray array = value.As<Napi::TypedArray>();
  // The length is in elements, not bytes: 2048 floats, or 8192 bytes.
  return array.TypedArrayType() == napi_float32_array && array.ElementLength() == kBlockFrames;
}

void requireArgumentCount(const Napi::CallbackInfo& info, std::size_t count) {
  if (info.Length() < count) throwArgumentError(info, "Wrong number of arguments, expected " + juce::String(count));
}

// An index past the given arguments reads as undefined, so it fails here as a wrong type.
void requireArgumentType(const Napi::CallbackInfo& info, std::size_t index, ArgumentType type) {
  if (!hasType(info[index], type))
    throwArgumentError(info, "Wrong argument type received for argument index " + juce::String(index) +
                                 ", expected type " + typeName(type));
}

void requireArguments(const Napi::CallbackInfo& info, std::initializer_list<ArgumentType> types) {
  // Comes first so that a missing argument is reported as a wrong count, not a wrong type.
  requireArgumentCount(info, types.size());
  std::size_t index = 0;
  for (ArgumentType type : types) requireArgumentType(info, index++, type);
}

void throwLoggedError(const Napi::CallbackInfo& info, const juce::String& text) {
  infoLogNapiArgs(info);
  TSO_LOG(LogLevel::Error, text);
  throw Napi::Error::New(info.Env(), text.toStdString());
}

}  // namespace tessaro::fxjs
