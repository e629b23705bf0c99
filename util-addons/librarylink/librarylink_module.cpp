// The Apple Music library interface. This system reads no library: every call answers at once with
// an empty result of the promised shape and reads none of its arguments.
#include <utility>

#include "addon-common/addon_registration.h"

namespace {

// Settles the promise before handing it out, so a caller's handlers still run asynchronously, as
// for any resolved promise. No worker is involved and nothing is left pending.
Napi::Promise resolved(Napi::Env env, napi_value value) {
  Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
  deferred.Resolve(value);
  return deferred.Promise();
}

// Reports failure by resolving with success false, not by rejecting, so callers have to look at
// the field; a catch handler does not see it.
Napi::Value statusResult(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Object result = Napi::Object::New(env);
  result.Set("success", Napi::Boolean::New(env, false));
  return resolved(env, result);
}

// The array is new on each call, so a caller may change it without affecting later results.
Napi::Value listResult(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Object result = Napi::Object::New(env);
  result.Set("total", Napi::Number::New(env, 0));
  result.Set("results", Napi::Array::New(env));
  return resolved(env, result);
}

// Differs from listResult by the limit and offset fields. Both are 0 whatever page was asked for,
// so they do not echo the request.
Napi::Value pageResult(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Object result = Napi::Object::New(env);
  result.Set("limit", Napi::Number::New(env, 0));
  result.Set("offset", Napi::Number::New(env, 0));
  result.Set("total", Napi::Number::New(env, 0));
  result.Set("results", Napi::Array::New(env));
  return resolved(env, result);
}

Napi::Value countResult(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Object result = Napi::Object::New(env);
  result.Set("total", Napi::Number::New(env, 0));
  return resolved(env, result);
}

// Resolves with null, which a caller can tell apart from an artwork object without checking
// fields.
Napi::Value artworkResult(const Napi::CallbackInfo& info) {
  return resolved(info.Env(), info.Env().Null());
}

// The exception among the calls here: it returns the empty array itself, not a promise.
Napi::Value heartbeat(const Napi::CallbackInfo& info) { return Napi::Array::New(info.Env()); }

// Builds a plain name-to-number object for scripts to compare against. The functions above do not
// report any of these codes.
Napi::Object errorCodes(Napi::Env env) {
  static constexpr std::pair<const char*, int> kCodes[] = {
      {"SUCCESS", 0},
      {"LIBRARY_INIT_FAILED", 1000},
      {"LIBRARY_ACCESS_DENIED", 1001},
      {"LIBRARY_NOT_FOUND", 1002},
      {"INVALID_PARAMETERS", 2000},
      {"INVALID_PLAYLIST_ID", 2001},
      {"INVALID_FILE_PATH", 2002},
      {"OPERATION_CANCELLED", 3000},
      {"OPERATION_TIMEOUT", 3001},
      {"MEMORY_ALLOCATION_FAILED", 4000},
      {"INTERNAL_ERROR", 5000},
      {"ARTWORK_NOT_FOUND", 6000},
      {"TRACKS_NOT_FOUND", 6001},
  };
  Napi::Object codes = Napi::Object::New(env);
  for (const auto& [name, value] : kCodes) codes.Set(name, Napi::Number::New(env, value));
  return codes;
}

// Several exported names share one function because their empty results have the same shape; the
// third argument gives each its own JavaScript function name. A new export needs the function
// whose fields its callers read. ErrorCodes is set as a value, not as a function to call.
Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("preLoadLibrary", Napi::Function::New(env, statusResult, "preLoadLibrary"));
  exports.Set("reloadData", Napi::Function::New(env, statusResult, "reloadData"));
  exports.Set("getPlaylists", Napi::Function::New(env, listResult, "getPlaylists"));
  exports.Set("getPlaylistItems", Napi::Function::New(env, pageResult, "getPlaylistItems"));
  exports.Set("getAllTracks", Napi::Function::New(env, pageResult, "getAllTracks"));
  exports.Set("countAllTracks", Napi::Function::New(env, countResult, "countAllTracks"));
  exports.Set("searchByQuery", Napi::Function::New(env, pageResult, "searchByQuery"));
  exports.Set("getArtworkForLocation", Napi::Function::New(env, artworkResult, "getArtworkForLocation"));
  exports.Set("heartbeat", Napi::Function::New(env, heartbeat, "heartbeat"));
  exports.Set("ErrorCodes", errorCodes(env));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
