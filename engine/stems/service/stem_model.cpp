/*
 * Looks up a separation model's protocol name and file name in one constant table and builds the
 * path of its .onnx file.
 */
#include "engine/stems/service/stem_model.h"

#include <array>

namespace tessaro::audio_engine::stems {
namespace {

struct ModelNames {
  std::string_view protocol;
  std::string_view file;
};

// Indexed by the enum's value, so the rows must keep StemModel's order: demucsFast is 1 and takes
// the second row.
constexpr std::array<ModelNames, 4> kModels{{
    {"demucs", "htdemucs"},
    {"demucsFast", "htdemucs_fast"},
    {"mdxVocals", "mdx_vocals"},
    {"mdxInstrumental", "mdx_instrumental"},
}};

}  // namespace

// A value outside the table makes at() throw std::out_of_range.
std::string_view modelProtocolName(StemModel model) { return kModels.at(static_cast<std::size_t>(model)).protocol; }

std::string modelFileName(StemModel model) {
  return std::string(kModels.at(static_cast<std::size_t>(model)).file) + ".onnx";
}

std::filesystem::path modelPath(const std::filesystem::path& modelsFolder, StemModel model) {
  return modelsFolder / modelFileName(model);
}

}  // namespace tessaro::audio_engine::stems
