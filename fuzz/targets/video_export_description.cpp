// Whole video export documents, overlay elements and assets included, through parseExportSpec. A
// refusal is one text in the parser's form; an accepted document keeps its text and holds only
// values inside the ranges the readers check, and each settings record's JSON reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/video/model/reading/parse_export_spec.h"
#include "engine/video/model/reading/settings_record_reader.h"

namespace video = tessaro::audio_engine::video;

namespace {

// Aborting directly, unlike assert, keeps the checks active in builds that define NDEBUG, and the
// fuzzer records a broken promise as a crash.
void require(bool promise) {
  if (!promise) std::abort();
}

void requireAbsolute(const std::filesystem::path& path) { require(path.is_absolute()); }
// For fields that may be left unset: an empty path passes, a relative one still fails.
void requireAbsoluteOrEmpty(const std::filesystem::path& path) { require(path.empty() || path.is_absolute()); }

void checkAssets(const video::VideoAssets& assets) {
  requireAbsoluteOrEmpty(assets.butterchurn);
  for (const video::PresetFile& preset : assets.presets) requireAbsoluteOrEmpty(preset.path);
  // Looping over pointers lets one body check the three maps without copying them. Their entries
  // may not be empty, unlike the butterchurn and preset paths above.
  for (const auto* map : {&assets.builtinImages, &assets.backgroundImages, &assets.albumArt}) {
    for (const auto& [name, path] : *map) requireAbsolute(path);
  }
  for (const video::StaticLayerAsset& layer : assets.staticLayers) requireAbsolute(layer.path);
  if (assets.shadertoy) {
    for (const auto& [name, texture] : assets.shadertoy->textures) {
      require(texture.width >= 1 && texture.height >= 1);
      requireAbsolute(texture.path);
    }
  }
  if (assets.lucid) {
    for (const auto& [name, style] : assets.lucid->styles) {
      require(style.sceneWidth >= 1 && style.sceneWidth <= 8192 && style.sceneHeight >= 1 && style.sceneHeight <= 8192);
      // Written as a positive test, so a ratio that is not a number fails too.
      require(style.pixelRatio > 0);
      require(style.kind == "acid" || style.kind == "portal" || style.kind == "various");
      // A portal style must carry portal data, but another kind may carry it as well, and the
      // block below then checks it in the same way.
      require(style.kind != "portal" || style.portal.has_value());
      if (style.portal) {
        require(style.portal->scenes.size() == 4);
        for (const video::PortalScene& scene : style.portal->scenes) require(!scene.points.empty());
      }
    }
    for (const auto& [name, analysis] : assets.lucid->analyses) require(analysis.columns >= 1 && analysis.rows >= 1);
  }
}

void checkAccepted(const video::ExportSpec& spec, std::string_view text) {
  require(spec.specJson == text);
  const video::EncoderSettings& encoder = spec.encoder;
  // Both bounds are inclusive and odd sizes fail: 16, 1080 and 8192 pass, 1081 does not.
  require(encoder.width >= 16 && encoder.width <= 8192 && encoder.width % 2 == 0);
  require(encoder.height >= 16 && encoder.height <= 8192 && encoder.height % 2 == 0);
  require(encoder.fps == 30 || encoder.fps == 60);
  // Zero is accepted for the video bitrate, but not for the audio bitrate.
  require(encoder.bitrate >= 0 && encoder.bitrate <= 1000000000);
  require(encoder.audioBitrate >= 1 && encoder.audioBitrate <= 1000000000);
  require(spec.pixelRatio > 0 && spec.pixelRatio <= 8);
  if (spec.tap) {
    require(spec.tap->every >= 1);
    requireAbsolute(spec.tap->directory);
  }
  for (const video::TrackEntry& track : spec.tracks) {
    require(track.mediaPath.empty() || std::filesystem::path(track.mediaPath).is_absolute());
  }
  for (const video::SettingsRecord& record : spec.settings) {
    // Each record is read back under the same literal "settings[0]", whatever its index. Nothing
    // here catches an exception, so a stored text that fails to parse or is refused ends the run
    // as a failure, just as a changed text or key does.
    const video::SettingsRecord again = video::readSettingsRecord(nlohmann::json::parse(record.json), "settings[0]");
    require(again.json == record.json && again.key == record.key);
  }
  checkAssets(spec.assets);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view covers exactly the given bytes, which need not end in a null character. They outlive
  // this call, so the comparison with specJson can use them.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto spec = video::parseExportSpec(text, error);
  if (spec) {
    require(error.empty());
    checkAccepted(*spec, text);
  } else {
    // rfind with position 0 can match only at the start, which makes it a prefix test: a text that
    // merely contains "video." further on fails.
    require(error.rfind("video.", 0) == 0 || error.rfind("video: ", 0) == 0);
  }
  return 0;
}
