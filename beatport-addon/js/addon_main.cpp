// beatport-bridge: the BeatportClient and BeatsourceClient objects.
#include "addon-common/addon_registration.h"
#include "beatport-addon/js/client/client_object.h"

namespace {

Napi::Object init(Napi::Env env, Napi::Object exports) {
  Napi::Object beatport = bridge::makeClientObject(env, 0);
  Napi::Object beatsource = bridge::makeClientObject(env, 1);
  exports.Set("BeatportClient", beatport);
  exports.Set("BeatsourceClient", beatsource);
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
