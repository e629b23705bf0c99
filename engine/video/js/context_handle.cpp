/*
 * Wraps a shared GL context in a tagged JavaScript external and takes it out again, casting a
 * value only after its tag matches.
 */
#include "engine/video/js/context_handle.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr napi_type_tag kContextTag = {0x7e5a0c1d2f4b4e61ULL, 0x9a3c1f0e8d2b7c45ULL};

using Held = std::shared_ptr<GlContext>;

}  // namespace

Napi::Value makeContextHandle(Napi::Env env, std::shared_ptr<GlContext> context) {
  // The handle owns a heap copy of the reference, which the finalizer deletes.
  auto handle = Napi::External<Held>::New(env, new Held(std::move(context)), [](Napi::Env, Held* held) {
    delete held;
  });
  handle.TypeTag(&kContextTag);
  return handle;
}

std::shared_ptr<GlContext> contextOfHandle(const Napi::Value& value) {
  if (value.IsEmpty() || !value.IsExternal()) return nullptr;
  auto handle = value.As<Napi::External<Held>>();
  if (!handle.CheckTypeTag(&kContextTag)) return nullptr;
  return *handle.Data();
}

}  // namespace tessaro::audio_engine::video
