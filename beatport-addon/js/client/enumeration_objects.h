#pragma once
// The enumeration objects of the client objects: plain objects that map each value to its name and
// each name to its value.
#include <napi.h>

namespace bridge {

Napi::Object makeLogLevel(Napi::Env env);
Napi::Object makeUserState(Napi::Env env);
Napi::Object makeLoadStatus(Napi::Env env);
Napi::Object makeSearchType(Napi::Env env);
Napi::Object makeQueryStatus(Napi::Env env);

}  // namespace bridge
