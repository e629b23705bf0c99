#pragma once
#include <napi.h>

namespace addon {

// True while the environment can still run JavaScript (it is not being torn down). Never throws.
inline bool environmentUsable(napi_env env) noexcept {
  if (env == nullptr) return false;
  napi_value global = nullptr;
  return napi_get_global(env, &global) == napi_ok && global != nullptr;
}

}  // namespace addon
