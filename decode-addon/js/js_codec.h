/*
 * Copies one codec record, field by field, into a fresh JavaScript object that keeps no tie to it.
 */
#pragma once
#include <napi.h>

#include "decode-addon/probing/codec_info.h"

// The "codec" object of the probe and stream-information results ("timeBaseDeb" is spelled so).
inline Napi::Object codecObject(Napi::Env env, const CodecInfo& codec, bool withStatefulFlag) {
  Napi::Object object = Napi::Object::New(env);
  // Goes through double, as do bitRate and channelLayout: whole numbers are exact up to 2^53, and
  // a larger one may lose its low bits.
  object.Set("codecId", Napi::Number::New(env, double(codec.codecId)));
  object.Set("codecName", Napi::String::New(env, codec.codecName));
  object.Set("sampleRate", Napi::Number::New(env, codec.sampleRate));
  object.Set("channels", Napi::Number::New(env, codec.channels));
  object.Set("bitRate", Napi::Number::New(env, double(codec.bitRate)));
  object.Set("frameSize", Napi::Number::New(env, codec.frameSize));
  object.Set("channelLayout", Napi::Number::New(env, double(codec.channelLayout)));
  object.Set("sampleFormat", Napi::Number::New(env, codec.sampleFormat));
  object.Set("timeBaseDeb", Napi::Number::New(env, codec.timeBaseDen));
  object.Set("timeBaseNum", Napi::Number::New(env, codec.timeBaseNum));
  // Without the flag the property is missing, not false, so a caller sees undefined.
  if (withStatefulFlag) object.Set("statefulCodec", Napi::Boolean::New(env, codec.statefulCodec));
  return object;
}
