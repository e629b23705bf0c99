/*
 * Packs a decoder whose range is already decoded into one JavaScript object, with the samples as
 * one ArrayBuffer per channel.
 */
#pragma once
#include <napi.h>

#include "decode-addon/decoding/audio_packet_decoder.h"
#include "decode-addon/js/js_result.h"

// The result object of the chunk decoders.
inline Napi::Object chunkResult(Napi::Env env, const AudioPacketDecoder& decoder) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("sampleRate", Napi::Number::New(env, decoder.outputSampleRate()));
  result.Set("channels", Napi::Number::New(env, decoder.channels()));
  result.Set("samples", Napi::Number::New(env, decoder.samples()));
  result.Set("actualStartPts", Napi::Number::New(env, double(decoder.actualStartPts())));
  result.Set("actualLastPts", Napi::Number::New(env, double(decoder.actualLastPts())));
  // Copies samples() floats out of each plane, so no plane may hold fewer.
  result.Set("data", channelBuffers(env, decoder.planes(), static_cast<std::size_t>(decoder.samples())));
  return result;
}
