#pragma once
// The client objects BeatportClient and BeatsourceClient: a context external, the name, and the
// functions and enumeration objects in their fixed order.
#include <napi.h>

#include <cstdint>

namespace bridge {

Napi::Object makeClientObject(Napi::Env env, std::int32_t kind);

}  // namespace bridge
