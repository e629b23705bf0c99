/*
 * Edits a complete JSON document and feeds it to parseExportSpec(), so that a test names only the
 * members in which its input differs. The usual path is kFull and a list of Change entries into
 * changed(), and the text that comes back into accepted() for the parsed spec or into refusal()
 * for the error text. changed() parses its base text anew on every call, so one test's changes
 * never reach another. The readers' tests compare against the literal values below, which ties any
 * edit here to their expectations.
 */
#pragma once
// Video export documents for the readers' tests: a small one with only what is required, a full one
// that sets every member, and changes of single members of the full one.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/video/model/reading/parse_export_spec.h"

namespace description_documents {

inline const char* const kSmallest = R"({
  "width": 320, "height": 180, "fps": 30, "codec": "h264",
  "settings": [], "timeline": [], "tracks": [],
  "global": {"fadeInSeconds": 0, "fadeOutSeconds": 0, "durationSeconds": 10},
  "assets": {}
})";

// The tests rely on what is left out as much as on what is given: item "i1" has no x, the "acid"
// style has no pixelRatio and the glyphs have no align, so their defaults can be checked.
// Neighbouring values differ on purpose of position, as with anchors 0.1 to 0.8 and scales 1 to 4,
// so a swapped index shows.
inline const char* const kFull = R"({
  "width": 320, "height": 180, "fps": 60, "codec": "hevc", "quality": "medium",
  "acceleration": "software", "bitrate": 2500000, "audioBitrate": 128000,
  "portrait": true, "canvasMode": true, "vfr": true, "butterchurnNative": true,
  "tap": {"every": 5, "directory": "/tmp/tap"}, "pixelRatio": 2, "seed": 7,
  "settings": [{"key": "a", "background": "color", "color": "#ff0000", "transitionStyle": "fade",
                "transitionLength": 2}],
  "timeline": [{"startBeat": 0, "settingsKey": "a"}, {"startBeat": 16, "settingsKey": "a"}],
  "tracks": [{"mixRecordKey": "t1", "startBeat": 8, "artist": "Ann", "title": "Tide",
              "mediaPath": "/media/t1.mp3", "albumImage": "/media/t1.jpg", "startOffset": 1.5,
              "durationSeconds": 200, "customVideoStartSeconds": 3, "mapBeats": 400,
              "mixMap": [{"time": 0.1, "duration": 0.5}, {"time": 0.6, "duration": 0.5}]}],
  "global": {"fadeInSeconds": 1, "fadeOutSeconds": 2, "durationSeconds": 180, "globalText": "hello",
             "watermark": true},
  "assets": {
    "butterchurn": "/assets/bc",
    "presets": [{"name": "p", "path": "/assets/p.json"}, {"name": "none", "path": ""}],
    "builtinImages": {"b": "/assets/b.png"}, "backgroundImages": {"bg": "/assets/bg.png"},
    "albumArt": {"t1": "/assets/t1.jpg"},
    "shadertoy": {"shaders": {"s1": "/assets/s1.json"},
                  "textures": {"noise": {"path": "/assets/noise.rgba", "width": 64, "height": 32}},
                  "random": {"calm": ["s1", "s2"]}, "date": {"year": 2026, "month": 12, "weekday": 6}},
    "lucid": {
      "vertex": "/l/v.glsl", "output": "/l/o.glsl", "exposure": 1.2,
      "styles": {
        "acid": {"kind": "acid", "fragment": "/l/acid.glsl", "sceneWidth": 640, "sceneHeight": 360},
        "gate": {"kind": "portal", "fragment": "/l/gate.glsl", "sceneWidth": 512, "sceneHeight": 512,
                 "pixelRatio": 0.5,
                 "portal": {"atlas": "/l/atlas.png", "pixelated": true, "imageAspect": 1.5,
                            "anchors": [[0.1, 0.2], [0.3, 0.4], [0.5, 0.6], [0.7, 0.8]],
                            "scales": [1, 2, 3, 4], "ovals": [1, 1, 1, 0.5],
                            "tiles": [[0, 0, 1, 1], [0, 0, 1, 1], [0, 0, 1, 1], [0.25, 0.5, 0.75, 1]],
                            "openings": [{"feather": 0.1, "points": [[0, 0], [1, 0], [1, 1]]},
                                         {"feather": 0, "points": [[0.5, 0.5]]},
                                         {"feather": 0, "points": [[0.5, 0.5]]},
                                         {"feather": 0, "points": [[0.5, 0.5]]}]}}},
      "artwork": {"t1": "/l/t1.png"}, "fallbackArtwork": "/l/fallback.png", "glyphs": "/l/glyphs.png",
      "analyses": {"t1": {"rate": 86.1, "frames": 1000, "columns": 4, "rows": 2,
                          "spectrogram": "/l/t1.spec", "envelope": "/l/t1.env", "levels": "/l/t1.lvl"}}},
    "staticLayers": [{"id": "a/t1/over", "path": "/assets/over.png"}]
  },
  "elements": {
    "shaders": {"spriteVertex": "/e/sv.glsl", "spriteFragment": "/e/sf.glsl", "shapeVertex": "/e/hv.glsl",
                "shapeFragment": "/e/hf.glsl"},
    "items": [{"key": "i1", "type": "caption", "startBeat": 4, "durationBeats": 8}],
    "sprites": [{"element": "i1", "state": "on", "path": "/e/i1.png", "originX": 0.5, "originY": 1}],
    "glyphs": [{"element": "i1", "atlas": "/e/atlas.png", "cellHeight": 32, "padding": 2,
                "pieces": [{"text": "H", "x": 0, "width": 10, "advance": 11},
                           {"text": "i", "x": 10, "width": 4, "advance": 5}]}]
  },
  "beatSeconds": [0.5, 0.5, 0.48]
})";

// One change: the member at the JSON pointer gets the value (JSON text), or is removed when the
// value is null.
struct Change {
  // A borrowed string, as is the value: both must live until changed() returns. The c_str() of a
  // temporary is good enough when the whole call stands in the same expression.
  const char* pointer;
  // A null pointer removes the member, while the text "null" sets it to JSON null; the readers
  // often treat the two differently.
  const char* value;
};

// Changes apply in the order of the list, each to the result of those before it, so removing an
// array element shifts the indexes that later changes see.
inline std::string changed(const char* base, const std::vector<Change>& changes) {
  nlohmann::json document = nlohmann::json::parse(base);
  for (const Change& change : changes) {
    const nlohmann::json::json_pointer pointer(change.pointer);
    if (change.value == nullptr) {
      // at() throws when the parent does not exist, so a wrong path on the way to the member fails
      // the test instead of passing unnoticed.
      nlohmann::json& parent = document.at(pointer.parent_pointer());
      if (parent.is_array()) {
        // The library erases from an array by number and from an object by key, so the pointer's
        // last part, such as "0", has to become an index first.
        parent.erase(std::stoul(pointer.back()));
      } else {
        parent.erase(pointer.back());
      }
    } else {
      // Writing through a pointer creates an object member that is absent, and a last part of "-"
      // appends to an array: "/tiles/-" turns four tiles into five.
      document[pointer] = nlohmann::json::parse(change.value);
    }
  }
  return document.dump();
}

// The parser's refusal of the text, or "accepted".
inline std::string refusal(const std::string& text) {
  // Filled by the parser on failure; it is returned only when no spec came back.
  std::string error;
  const auto spec = tessaro::audio_engine::video::parseExportSpec(text, error);
  return spec ? std::string("accepted") : error;
}

inline tessaro::audio_engine::video::ExportSpec accepted(const std::string& text) {
  std::string error;
  auto spec = tessaro::audio_engine::video::parseExportSpec(text, error);
  // Throwing makes the test fail with the parser's own text, where reading an absent spec would be
  // undefined.
  if (!spec) throw std::runtime_error(error);
  return std::move(*spec);
}

}  // namespace description_documents
