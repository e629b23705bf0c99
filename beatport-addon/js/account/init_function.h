#pragma once
#include <napi.h>

namespace bridge {

// init(redirectUri, dataFolder[, stagingAPI]) -> promise of true.
Napi::Value init(const Napi::CallbackInfo& info);

}  // namespace bridge
