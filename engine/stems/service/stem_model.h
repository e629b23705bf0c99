#pragma once
// The separation models a stem job can use: their names in the worker's protocol and the files
// they load from the models folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::stems {

enum class StemModel : std::int32_t {
  demucs = 0,           // "htdemucs.onnx": four stereo stems at 44100 Hz
  demucsFast = 1,       // "htdemucs_fast.onnx": four mono stems at 22050 Hz
  mdxVocals = 2,        // "mdx_vocals.onnx"
  mdxInstrumental = 3,  // "mdx_instrumental.onnx"
};

// "demucs", "demucsFast", "mdxVocals" or "mdxInstrumental".
std::string_view modelProtocolName(StemModel model);
// The model's file name in the models folder, "htdemucs.onnx" and so on.
std::string modelFileName(StemModel model);
std::filesystem::path modelPath(const std::filesystem::path& modelsFolder, StemModel model);

}  // namespace tessaro::audio_engine::stems
