/*
 * Parses the text of a video export description and builds an ExportSpec from it, or gives a
 * single failure text. parseExportSpec owns the JSON tree and the error handling; readSpec walks
 * the tree from the root and delegates settings records, assets and overlay elements to their own
 * readers. The helpers report a bad value by throwing, so reading stops at the first one and its
 * position in the reading order decides which failure is reported. The encoder settings come
 * first: a bad width hides a missing timeline.
 */
#include "engine/video/model/reading/parse_export_spec.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/core/system/files.h"
#include "engine/video/model/reading/overlay_elements_reader.h"
#include "engine/video/model/reading/reading_rules.h"
#include "engine/video/model/reading/settings_record_reader.h"
#include "engine/video/model/reading/video_assets_reader.h"

namespace tessaro::audio_engine::video {
namespace {

// Expects a finite value, which requireNumber has already ensured for its callers here; an
// infinity would count as whole.
bool isWhole(double value) { return value == std::trunc(value); }

std::string indexed(std::string_view path, std::size_t index) {
  std::string text(path);
  text += '[';
  text += std::to_string(index);
  text += ']';
  return text;
}

// The two tests differ on null. With present, a null member goes on to the type check and is
// usually refused; with presentNotNull it counts as left out and the default stays.
bool present(const Json& object, const char* key) { return object.contains(key); }
bool presentNotNull(const Json& object, const char* key) {
  return object.contains(key) && !object.at(key).is_null();
}

std::int32_t frameSide(double value, const char* key) {
  // The range is checked on the double before the conversion, because truncatedInt would quietly
  // turn 1080.5 into 1080. As it stands, 1080 passes, while 1081, 1080.5 and 8194 are refused.
  if (!isWhole(value) || value < 16 || value > 8192 || std::fmod(value, 2) != 0) {
    fail(key, "not an even whole number from 16 to 8192");
  }
  return truncatedInt(value);
}

std::int64_t bitsPerSecond(const Json& root, const char* key, std::int64_t fallback) {
  // Only an absent key gives the fallback. A null is refused as not a number, and 0 is refused
  // too, so zero cannot be used to ask for the default.
  if (!present(root, key)) return fallback;
  const double value = requireNumber(root.at(key), key);
  if (!isWhole(value) || value <= 0 || value > 1000000000) fail(key, "not a whole number of bits per second");
  return static_cast<std::int64_t>(value);
}

void readEncoder(const Json& root, EncoderSettings& encoder) {
  // Both sides are read before either is checked, so a missing height is reported ahead of an odd
  // width.
  const double width = requiredNumber(root, "width", "");
  const double height = requiredNumber(root, "height", "");
  encoder.width = frameSide(width, "width");
  encoder.height = frameSide(height, "height");

  const double fps = requiredNumber(root, "fps", "");
  if (fps != 30 && fps != 60) fail("fps", "not 30 or 60");
  encoder.fps = truncatedInt(fps);

  // The reference points into the JSON tree, which parseExportSpec keeps alive for the whole read.
  const std::string& codec = requiredText(root, "codec", "");
  if (codec == "h264") {
    encoder.codec = VideoCodec::h264;
  } else if (codec == "hevc") {
    encoder.codec = VideoCodec::hevc;
  } else {
    fail("codec", "not 'h264' or 'hevc'");
  }

  if (present(root, "quality")) {
    const std::string& quality = requireString(root.at("quality"), "quality");
    if (quality != "low" && quality != "medium" && quality != "high") {
      fail("quality", "not 'low', 'medium' or 'high'");
    }
    encoder.quality = quality;
  }

  if (present(root, "acceleration")) {
    const std::string& acceleration = requireString(root.at("acceleration"), "acceleration");
    if (acceleration == "auto") {
      encoder.acceleration = Acceleration::automatic;
    } else if (acceleration == "hardware") {
      encoder.acceleration = Acceleration::hardware;
    } else if (acceleration == "software") {
      encoder.acceleration = Acceleration::software;
    } else {
      fail("acceleration", "not 'auto', 'hardware' or 'software'");
    }
  }

  encoder.bitrate = bitsPerSecond(root, "bitrate", encoder.bitrate);
  encoder.audioBitrate = bitsPerSecond(root, "audioBitrate", encoder.audioBitrate);
}

FrameTap readTap(const Json& value) {
  requireObject(value, "tap");
  FrameTap tap;
  const double every = requiredNumber(value, "every", "tap.");
  // Fractions are refused, not rounded: 2.5 fails, and so does 0.
  if (!isWhole(every) || every < 1) fail("tap.every", "not a whole number from 1");
  // Nothing bounds it from above; a count beyond 32 bits taps only the first frame.
  tap.every = truncatedInt(every);
  tap.directory = requiredAbsolutePath(value, "directory", "tap.");
  return tap;
}

std::vector<TimelineEntry> readTimeline(const Json& root) {
  const Json& timeline = requireArray(requireKey(root, "timeline", ""), "timeline");
  std::vector<TimelineEntry> entries;
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    const std::string path = indexed("timeline", i);
    const Json& element = requireObject(timeline[i], path);
    const std::string prefix = path + ".";
    TimelineEntry entry;
    // Entries keep the order of the document. They are not sorted by startBeat, and settingsKey is
    // not looked up among the settings.
    entry.startBeat = requiredNumber(element, "startBeat", prefix);
    entry.settingsKey = requiredText(element, "settingsKey", prefix);
    entries.push_back(std::move(entry));
  }
  return entries;
}

TrackEntry readTrack(const Json& element, const std::string& path) {
  requireObject(element, path);
  const std::string prefix = path + ".";
  TrackEntry track;
  track.mixRecordKey = requiredText(element, "mixRecordKey", prefix);
  track.startBeat = requiredNumber(element, "startBeat", prefix);
  track.artist = requiredText(element, "artist", prefix);
  track.title = requiredText(element, "title", prefix);
  track.isVideoFile = element.value("isVideoFile", false);

  // Null and the empty string both mean that there is no media file. Any other value must be an
  // absolute path, so a number here is refused, not ignored.
  if (present(element, "mediaPath") && hasContent(element.at("mediaPath"))) {
    track.mediaPath = core::pathToUtf8(requiredAbsolutePath(element, "mediaPath", prefix));
  }

  // This must run before the loop below, which overwrites it only when the document has its own
  // startBeatIxInMix. With startBeat 64 and no such member, both fields end up as 64.
  track.startBeatIxInMix = track.startBeat;
  // The table points at the fields of the local track, so one loop serves all of them. A member
  // that is absent or null leaves its field untouched; a numeric string is refused, since
  // requireNumber does not convert.
  const std::pair<const char*, double*> numbers[] = {
      {"startBeatIxInMix", &track.startBeatIxInMix},
      {"startOffset", &track.startOffset},
      {"durationSeconds", &track.durationSeconds},
      {"customVideoStartSeconds", &track.customVideoStartSeconds},
      {"mapBeats", &track.mapBeats},
  };
  for (const auto& [key, field] : numbers) {
    if (presentNotNull(element, key)) *field = requireNumber(element.at(key), prefix + key);
  }

  // Null counts as no map, but within the array each span must be an object holding both numbers.
  // A bad one is named in full, as in "tracks[0].mixMap[3].time".
  if (presentNotNull(element, "mixMap")) {
    const Json& mixMap = requireArray(element.at("mixMap"), prefix + "mixMap");
    for (std::size_t j = 0; j < mixMap.size(); ++j) {
      const std::string spanPath = indexed(prefix + "mixMap", j);
      const Json& span = requireObject(mixMap[j], spanPath);
      BeatSpan beat;
      beat.time = requiredNumber(span, "time", spanPath + ".");
      beat.duration = requiredNumber(span, "duration", spanPath + ".");
      track.mixMap.push_back(beat);
    }
  }

  if (present(element, "albumImage") && hasContent(element.at("albumImage"))) {
    track.albumImage = requiredAbsolutePath(element, "albumImage", prefix);
  }
  return track;
}

void readGlobal(const Json& root, ExportSpec& spec) {
  const Json& global = requireObject(requireKey(root, "global", ""), "global");
  spec.fadeInSeconds = requiredNumber(global, "fadeInSeconds", "global.");
  spec.fadeOutSeconds = requiredNumber(global, "fadeOutSeconds", "global.");
  spec.durationSeconds = requiredNumber(global, "durationSeconds", "global.");
  if (presentNotNull(global, "globalText")) {
    spec.globalText = requireString(global.at("globalText"), "global.globalText");
  }
  spec.watermark = global.value("watermark", false);
}

ExportSpec readSpec(const Json& root, std::string_view text) {
  requireObject(root, "");
  ExportSpec spec;
  // The caller's text is copied in full, whitespace included, so the spec does not depend on the
  // caller's buffer afterwards.
  spec.specJson.assign(text);

  readEncoder(root, spec.encoder);

  // For these flags value() gives false only when the key is absent. A null or a string raises the
  // JSON library's error, whose text starts with "video: " and lacks the usual path prefix.
  spec.portrait = root.value("portrait", false);
  spec.canvasMode = root.value("canvasMode", false);
  spec.vfr = root.value("vfr", false);
  spec.butterchurnNative = root.value("butterchurnNative", false);

  if (presentNotNull(root, "tap")) spec.tap = readTap(root.at("tap"));

  if (present(root, "pixelRatio")) {
    const double ratio = requireNumber(root.at("pixelRatio"), "pixelRatio");
    // Written as a negated range so that whatever falls outside it fails: 0 is refused, 0.5 and 8
    // are accepted.
    if (!(ratio > 0 && ratio <= 8)) fail("pixelRatio", "not above 0 and at most 8");
    spec.pixelRatio = ratio;
  }

  if (present(root, "seed")) {
    const double seed = requireNumber(root.at("seed"), "seed");
    // The upper bound is the largest 32-bit unsigned value, so the cast below cannot overflow;
    // converting a larger double to that type would be undefined.
    if (!isWhole(seed) || seed < 0 || seed > 4294967295.0) fail("seed", "not a whole number from 0 to 2^32 - 1");
    spec.seed = static_cast<std::uint32_t>(seed);
  }

  const Json& settings = requireArray(requireKey(root, "settings", ""), "settings");
  for (std::size_t i = 0; i < settings.size(); ++i) {
    spec.settings.push_back(readSettingsRecord(settings[i], indexed("settings", i)));
  }

  spec.timeline = readTimeline(root);

  const Json& tracks = requireArray(requireKey(root, "tracks", ""), "tracks");
  for (std::size_t i = 0; i < tracks.size(); ++i) spec.tracks.push_back(readTrack(tracks[i], indexed("tracks", i)));

  readGlobal(root, spec);

  spec.assets = readVideoAssets(requireKey(root, "assets", ""));

  // A null "elements" means no overlay, while a null "beatSeconds" below is refused because only
  // its presence is tested.
  if (presentNotNull(root, "elements")) spec.elements = readOverlayElements(root.at("elements"));

  if (present(root, "beatSeconds")) {
    const Json& beats = requireArray(root.at("beatSeconds"), "beatSeconds");
    spec.beatSeconds.reserve(beats.size());
    for (std::size_t i = 0; i < beats.size(); ++i) {
      spec.beatSeconds.push_back(requireNumber(beats[i], indexed("beatSeconds", i)));
    }
  }
  return spec;
}

}  // namespace

// Only the readers' own failure and the JSON library's errors become a failure text. An exception
// of another type, such as running out of memory, passes through to the caller.
std::optional<ExportSpec> parseExportSpec(std::string_view text, std::string& error) {
  try {
    const Json root = Json::parse(text.begin(), text.end());
    return readSpec(root, text);
  } catch (const Invalid& invalid) {
    error = invalid.what();
  } catch (const Json::exception& library) {
    error = std::string("video: ") + library.what();
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::video
