#pragma once
#include <napi.h>

namespace bridge {

Napi::Value addOfflineFile(const Napi::CallbackInfo& info);
Napi::Value removeOfflineFile(const Napi::CallbackInfo& info);

}  // namespace bridge
