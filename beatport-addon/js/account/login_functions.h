#pragma once
#include <napi.h>

namespace bridge {

// login([code]) -> promise of { success, status, state, pending?, message?, loginUrl? }.
Napi::Value login(const Napi::CallbackInfo& info);
// logout() -> promise of true when the user is signed out.
Napi::Value logout(const Napi::CallbackInfo& info);

}  // namespace bridge
