#pragma once
// The registration glue every add-on shares. NAPI_VERSION is 9 for every add-on (set by the build),
// so the Node-API version entry that node_api.h emits beside the registration entry returns 9.
#include <napi.h>

static_assert(NAPI_VERSION == 9, "add-ons are built against Node-API version 9");

// Registers `init` (Napi::Object(Napi::Env, Napi::Object)) as the add-on's module initialiser.
#define TSO_REGISTER_ADDON(init) NODE_API_MODULE(NODE_GYP_MODULE_NAME, init)
