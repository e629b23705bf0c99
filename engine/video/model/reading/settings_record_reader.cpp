/*
 * Reads one settings entry into a SettingsRecord, strict about its key and tolerant about the
 * rest. readSettingsRecord first makes sure that the entry is an object, then fills the fields
 * through the lenient readers, so a wrong type yields a default or a converted text instead of
 * ending the export. The entry's whole JSON is kept beside the fields, which preserves members
 * that are not read here.
 */
#include "engine/video/model/reading/settings_record_reader.h"

#include <string>
#include <utility>

namespace tessaro::audio_engine::video {
namespace {

// Shared fallback for the text members. optionalText returns a copy, so no record refers to it.
const std::string kEmpty;

std::array<float, 4> readStyleColor(const Json& element) {
  std::array<float, 4> color{};
  const auto found = element.find("lucidStyleColor");
  // The array must have exactly four components; with three or five the whole colour stays zero.
  if (found == element.end() || !found->is_array() || found->size() != color.size()) return color;
  for (std::size_t i = 0; i < color.size(); ++i) {
    const Json& component = (*found)[i];
    // A component that is not a number stays 0 without affecting the others: [0.5, "x", 0.25, 1]
    // gives 0.5, 0, 0.25, 1.
    if (component.is_number()) color[i] = static_cast<float>(component.get<double>());
  }
  return color;
}

}  // namespace

SettingsRecord readSettingsRecord(const Json& element, std::string_view path) {
  requireObject(element, path);
  const std::string prefix = std::string(path) + ".";
  SettingsRecord record;
  record.key = requiredText(element, "key", prefix);

  record.linkMixRecordKey = optionalText(element, "linkMixRecordKey", kEmpty);
  record.background = optionalText(element, "background", kEmpty);
  record.lucidStyleId = optionalText(element, "lucidStyleId", kEmpty);
  record.lucidStyleColor = readStyleColor(element);

  // The pointers lead into the local record, so the table must be used before the record is
  // returned.
  const std::pair<const char*, std::string*> texts[] = {
      {"color", &record.color},
      {"backgroundImageKey", &record.backgroundImageKey},
      {"backgroundImageSize", &record.backgroundImageSize},
      {"gradientColor", &record.gradientColor},
      {"gradientBaseColor", &record.gradientBaseColor},
      {"gradientPosition", &record.gradientPosition},
      {"backgroundVideoSource", &record.backgroundVideoSource},
      {"backgroundVideoKey", &record.backgroundVideoKey},
      {"backgroundVideoFileLocationPath", &record.backgroundVideoFileLocationPath},
      {"backgroundVideoLastKnownFilePath", &record.backgroundVideoLastKnownFilePath},
  };
  for (const auto& [key, field] : texts) *field = optionalText(element, key, kEmpty);

  // Numeric strings work as well: "3.7" is read as 3.7 and stored as 3. A huge number ends at the
  // limit of the 32-bit range.
  record.animationStyle = truncatedInt(optionalNumber(element, "animationStyle", 0));
  record.animationCycleLength = truncatedInt(optionalNumber(element, "animationCycleLength", 0));

  record.spectrumAnalyzerStyle = optionalText(element, "spectrumAnalyzerStyle", kEmpty);
  // These two fall back to 1 and 7, not to zero, so a missing or unreadable value differs from an
  // explicit 0.
  record.spectrumAnalyzerIntensity = optionalNumber(element, "spectrumAnalyzerIntensity", 1.0);
  record.spectrumAnalyzerBlur = optionalNumber(element, "spectrumAnalyzerBlur", 7.0);

  record.showParticles = optionalFlag(element, "showParticles", false);
  record.showWavLine = optionalFlag(element, "showWavLine", false);

  record.trackInformationPosition = optionalText(element, "trackInformationPosition", kEmpty);
  record.trackInformationUppercase = optionalFlag(element, "trackInformationUppercase", false);

  record.transitionStyle = optionalText(element, "transitionStyle", kEmpty);
  record.transitionLength = optionalNumber(element, "transitionLength", 0);

  record.videoBassVignette = optionalFlag(element, "videoBassVignette", false);
  record.reactOnBeat = optionalFlag(element, "reactOnBeat", false);

  // The library keeps members in ascending key order, so this is the compact text in that order.
  record.json = element.dump();
  return record;
}

}  // namespace tessaro::audio_engine::video
