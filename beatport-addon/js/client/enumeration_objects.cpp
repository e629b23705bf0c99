/*
 * Builds enumeration objects that work in both directions, from number to name and from name to
 * number. The makers only supply value and name pairs; makeEnumeration sorts them and writes both
 * properties.
 */
#include "beatport-addon/js/client/enumeration_objects.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>

namespace bridge {
namespace {

using Pairs = std::initializer_list<std::pair<std::int32_t, const char*>>;

// For {1, "INFO"} the object gets object[1] as "INFO" and object.INFO as 1.
Napi::Object makeEnumeration(Napi::Env env, Pairs pairs) {
  std::map<std::int32_t, const char*> byValue;
  // emplace keeps the first name of a repeated value; a second one would get no property at all.
  for (const auto& [value, name] : pairs) byValue.emplace(value, name);
  Napi::Object object = Napi::Object::New(env);
  // Ascending by value, so the names are added in that order however the pairs were written.
  for (const auto& [value, name] : byValue) {
    object.Set(Napi::Number::New(env, value), Napi::String::New(env, name));
    object.Set(name, Napi::Number::New(env, value));
  }
  return object;
}

}  // namespace

Napi::Object makeLogLevel(Napi::Env env) {
  return makeEnumeration(env, {{0, "VERBOSE"}, {1, "INFO"}, {2, "WARNING"}, {3, "FATAL"}});
}

// isClientValid relies on 0 being the signed-out state: any other value counts as having a user.
Napi::Object makeUserState(Napi::Env env) {
  return makeEnumeration(env, {{0, "SignedOut"}, {1, "Updating"}, {2, "Online"}, {3, "Offline"}});
}

// The values skip 7 and 8, so looking those up gives undefined.
Napi::Object makeLoadStatus(Napi::Env env) {
  return makeEnumeration(env, {{0, "FullyLoaded"},
                               {1, "DownloadProgress"},
                               {2, "LoginRequired"},
                               {3, "UpdatingUser"},
                               {4, "CantConnect"},
                               {5, "OutOfMemory"},
                               {6, "TooManyTracksOpen"},
                               {9, "DiskError"},
                               {10, "UnknownTrack"},
                               {11, "DownloadError"},
                               {12, "LockerFull"},
                               {13, "AnotherDeviceIsPlaying"},
                               {14, "Cancelled"}});
}

Napi::Object makeSearchType(Napi::Env env) {
  return makeEnumeration(env,
                         {{0, "Tracks"}, {1, "Releases"}, {2, "Artists"}, {3, "Labels"}, {4, "Charts"}, {5, "All"}});
}

// The -1 is no array index, so JavaScript lists that key after 0 to 11, with the names.
Napi::Object makeQueryStatus(Napi::Env env) {
  return makeEnumeration(env, {{-1, "NotModified"},
                               {0, "Success"},
                               {1, "LoginRequired"},
                               {2, "UpdatingUser"},
                               {3, "CantConnect"},
                               {4, "OutOfMemory"},
                               {5, "DiskError"},
                               {6, "BadRequest"},
                               {7, "Unauthorized"},
                               {8, "Forbidden"},
                               {9, "NotFound"},
                               {10, "HttpError"},
                               {11, "Offline"}});
}

}  // namespace bridge
