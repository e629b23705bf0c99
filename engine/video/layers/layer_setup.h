#pragma once
// What a layer's set-up receives: the export context's function table, the context (for extension
// requests) and the export's description, all owned by the export and outliving the layer.
#include "engine/video/gl/context/gl_context.h"
#include "engine/video/gl/context/gl_functions.h"
#include "engine/video/model/export_spec.h"

namespace tessaro::audio_engine::video {

struct LayerSetup {
  const GlFunctions* gl = nullptr;
  GlContext* context = nullptr;
  const ExportSpec* spec = nullptr;
};

}  // namespace tessaro::audio_engine::video
