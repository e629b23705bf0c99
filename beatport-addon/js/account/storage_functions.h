#pragma once
#include <napi.h>

namespace bridge {

Napi::Value removeCachedLoginFiles(const Napi::CallbackInfo& info);
Napi::Value removeOfflineStorage(const Napi::CallbackInfo& info);
Napi::Value removeOfflineStorageForAllUsers(const Napi::CallbackInfo& info);
Napi::Value checkLocalDatabases(const Napi::CallbackInfo& info);

}  // namespace bridge
