// tessaro-export: the add-on entry.
#include "addon-common/addon_registration.h"
#include "rekordbox-addon/js/rekordbox_object.h"

namespace {

// Forwards to initModule, so the module's exports are whatever object that call returns.
Napi::Object init(Napi::Env env, Napi::Object exports) {
  return tessaro::exporter::rekordbox::js::initModule(env, exports);
}

}  // namespace

TSO_REGISTER_ADDON(init)
