#pragma once
// The opaque handle through which JavaScript passes an export's GL context to VideoGl's
// "shareWith": an external tagged with this area's type tag, holding a shared reference that keeps
// the context alive while the handle lives. Other externals are not taken for it.
#include <memory>

#include <napi.h>

#include "engine/video/gl/context/gl_context.h"

namespace tessaro::audio_engine::video {

Napi::Value makeContextHandle(Napi::Env env, std::shared_ptr<GlContext> context);
// The context behind a handle made by makeContextHandle, or null for any other value.
std::shared_ptr<GlContext> contextOfHandle(const Napi::Value& value);

}  // namespace tessaro::audio_engine::video
