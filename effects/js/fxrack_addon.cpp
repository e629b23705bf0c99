// fxrack's module initialisation.
#include <napi.h>

#include "addon-common/addon_registration.h"

namespace {

Napi::Object Init(Napi::Env /*env*/, Napi::Object exports) { return exports; }

}  // namespace

TSO_REGISTER_ADDON(Init)
