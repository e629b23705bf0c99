#pragma once
// The argument checks shared by the methods of class Fxrack. A failed check logs the call's
// arguments at INFO and the text at ERROR, then throws (the method wrapper turns it into the pending
// JavaScript exception), unless it is one of the unlogged checks of the processing paths.
#include <cstddef>

#include <napi.h>

#include <juce_core/juce_core.h>

namespace tessaro::fxjs {

// Samples per channel of every block the methods process.
constexpr std::size_t kBlockFrames = 2048;

// A Lane is a Number that names a lane: a whole-number-or-fraction value from 0 to 2^31 − 1 (the
// lanes of the C table); NaN, infinities, negative and larger numbers are refused as no number.
enum class ArgumentType { Number, Boolean, String, Object, Function, TypedArray, Lane };

// An object or a function.
bool isObjectLike(const Napi::Value& value);
bool isBlockArray(const Napi::Value& value);
bool isLaneNumber(const Napi::Value& value);

// "Wrong number of arguments, expected " + count, unless at least `count` are given.
void requireArgumentCount(const Napi::CallbackInfo& info, std::size_t count);
// "Wrong argument type received for argument index " + index + ", expected type " + the type.
void requireArgumentType(const Napi::CallbackInfo& info, std::size_t index, ArgumentType type);
// The count, then each argument's type in order.
void requireArguments(const Napi::CallbackInfo& info, std::initializer_list<ArgumentType> types);

// Logged like an argument error, raised as an Error.
[[noreturn]] void throwLoggedError(const Napi::CallbackInfo& info, const juce::String& text);

}  // namespace tessaro::fxjs
