/*
 * Wraps a pointer to the caller's shared reference in a tagged external, and copies that reference
 * out once the tag matches.
 */
#include "engine/video/js/driver_handle.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr napi_type_tag kDriverTag = {0x51d6e8a03c7f4b92ULL, 0x8e2a4c61f09d3b57ULL};

}  // namespace

Napi::Value makeDriverHandle(Napi::Env env, std::shared_ptr<ExportDriver>& driver) {
  // There is no finalizer, since the handle owns nothing: the caller's reference must outlive its
  // use.
  auto handle = Napi::External<std::shared_ptr<ExportDriver>>::New(env, &driver);
  handle.TypeTag(&kDriverTag);
  return handle;
}

std::shared_ptr<ExportDriver> driverOfHandle(const Napi::Value& value) {
  if (value.IsEmpty() || !value.IsExternal()) return nullptr;
  auto handle = value.As<Napi::External<std::shared_ptr<ExportDriver>>>();
  if (!handle.CheckTypeTag(&kDriverTag)) return nullptr;
  return *handle.Data();
}

}  // namespace tessaro::audio_engine::video
