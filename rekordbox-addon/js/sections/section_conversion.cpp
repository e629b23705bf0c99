/*
 * Converts single sections between JavaScript objects and native AnlzSection records. On the way
 * in, the `type` string picks a body reader; on the way out, the body that is present picks the
 * `type` string, so the two branch chains must stay in step. The plain and extended beat grids and
 * the VBR index are handled here, while cues, songs and the other bodies go to their own
 * converters. The numbers read here are mostly lenient, falling back or wrapping, unlike the
 * strict cue fields.
 */
#include "rekordbox-addon/js/sections/section_conversion.h"

#include "rekordbox-addon/anlz/framing/anlz_limits.h"
#include "rekordbox-addon/js/readers/property_readers.h"
#include "rekordbox-addon/js/sections/cue_bodies.h"
#include "rekordbox-addon/js/sections/song_vocal_seek_bodies.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

// The most entries a section can hold before its 32-bit length would overflow.
constexpr std::uint64_t kMaxBeats = (kMaxStoredLength - 24) / 8;
// An extended entry takes 2 bytes after a 56-byte header; a plain beat takes 8 (2 + 2 + 4) after
// 24.
constexpr std::uint64_t kMaxExtBeats = (kMaxStoredLength - 56) / 2;
constexpr std::uint32_t kMaxMicros = 999;

// Never refuses a number: missing fields become 0 and the 16-bit fields keep their low bits, so a
// tempo of 65537 is stored as 1. Also used for the reference beats of the extended grid.
Beat beatFromJs(const Napi::Object& object) {
  Beat beat;
  beat.beatNumber = static_cast<std::uint16_t>(getUint32Or(object, "beatNumber", 0));
  beat.tempo = static_cast<std::uint16_t>(getUint32Or(object, "tempo", 0));
  beat.time = getUint32Or(object, "time", 0);
  return beat;
}

Napi::Object beatToJs(Napi::Env env, const Beat& beat) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("beatNumber", Napi::Number::New(env, beat.beatNumber));
  object.Set("tempo", Napi::Number::New(env, beat.tempo));
  object.Set("time", Napi::Number::New(env, beat.time));
  return object;
}

// The millisecond offset lives in the low 16 bits of unknown2, so a caller can give it either
// inside that number or as gridOffsetMs.
BeatGrid beatGridFromJs(const Napi::Object& object, const std::string& label) {
  BeatGrid grid;
  grid.unknown1 = getUint32Or(object, "unknown1", 0);
  grid.unknown2 = getUint32Or(object, "unknown2", 0x00080000);
  // Runs after unknown2 is read because it overwrites half of it: when both are given,
  // gridOffsetMs wins for the low 16 bits.
  if (hasValue(object, "gridOffsetMs")) {
    const std::int16_t offset = readOffsetMs(object.Get("gridOffsetMs"), "gridOffsetMs");
    // The high half is kept. With unknown2 at 0x00080000 and an offset of -5, the result is
    // 0x0008FFFB.
    grid.unknown2 = (grid.unknown2 & 0xFFFF0000u) | static_cast<std::uint16_t>(offset);
  }
  const Napi::Array beats = getArrayOrEmpty(object, "beats");
  const std::uint32_t count = checkedListLength(beats, fieldPath(label, "beats"), kMaxBeats);
  for (std::uint32_t i = 0; i < count; ++i) grid.beats.push_back(beatFromJs(beats.Get(i).As<Napi::Object>()));
  return grid;
}

// Writes both unknown2 and the offset taken from it. When such an object is edited and read back,
// a change to the low half of unknown2 has no effect unless gridOffsetMs is changed or removed
// too.
void putBeatGrid(Napi::Env env, Napi::Object& target, const BeatGrid& grid) {
  target.Set("unknown1", Napi::Number::New(env, grid.unknown1));
  target.Set("unknown2", Napi::Number::New(env, grid.unknown2));
  // The cast to a signed type restores negative offsets: 0xFFFB is shown as -5.
  target.Set("gridOffsetMs", Napi::Number::New(env, static_cast<std::int16_t>(grid.unknown2 & 0xFFFF)));
  Napi::Array beats = Napi::Array::New(env, grid.beats.size());
  for (std::size_t i = 0; i < grid.beats.size(); ++i) beats.Set(i, beatToJs(env, grid.beats[i]));
  target.Set("beats", beats);
}

// An entry can be given as its two raw bytes or as one `micros` number; the index serves only the
// error text.
ExtBeat extBeatFromJs(const Napi::Object& object, std::uint32_t index) {
  ExtBeat beat;
  // The raw form has priority: micros counts only when `beat` is absent. Objects made by
  // putExtBeatGrid carry both, so editing micros there takes effect only once `beat` is removed.
  if (!hasValue(object, "beat") && hasValue(object, "micros")) {
    const std::uint32_t micros = getUint32Or(object, "micros", 0);
    if (micros > kMaxMicros) {
      throw Napi::RangeError::New(object.Env(), "beats[" + std::to_string(index) + "].micros is " +
                                                    std::to_string(micros) + " (must be 0-999)");
    }
    // 999 becomes 3 and 231, since 3 * 256 + 231 = 999. The limit of 999 keeps the quotient well
    // within a byte.
    beat.beat = static_cast<std::uint8_t>(micros / 256);
    beat.unknown = static_cast<std::uint8_t>(micros % 256);
  } else {
    // In the raw form each field keeps its low 8 bits and the 999 limit is not applied, so byte
    // pairs that form a larger number still survive a round trip.
    beat.beat = static_cast<std::uint8_t>(getUint32Or(object, "beat", 0));
    beat.unknown = static_cast<std::uint8_t>(getUint32Or(object, "unknown", 0));
  }
  return beat;
}

ExtBeatGrid extBeatGridFromJs(const Napi::Object& object, const std::string& label) {
  ExtBeatGrid grid;
  grid.pad1 = getUint32Or(object, "pad1", 0);
  grid.unknown1 = getUint32Or(object, "unknown1", 0);
  grid.pad2 = getUint32Or(object, "pad2", 0);
  grid.unknown3 = getUint32Or(object, "unknown3", 0);
  grid.unknown4 = getUint32Or(object, "unknown4", 0);
  grid.unknown5 = getUint32Or(object, "unknown5", 0);
  const Napi::Array refBeats = getArrayOrEmpty(object, "refBeats");
  // The record has two reference slots: further elements are ignored, and slots without an element
  // keep the value that ExtBeatGrid gives them.
  for (std::uint32_t i = 0; i < 2 && i < refBeats.Length(); ++i) {
    grid.refBeats[i] = beatFromJs(refBeats.Get(i).As<Napi::Object>());
  }
  const Napi::Array beats = getArrayOrEmpty(object, "beats");
  const std::uint32_t count = checkedListLength(beats, fieldPath(label, "beats"), kMaxExtBeats);
  for (std::uint32_t i = 0; i < count; ++i) grid.beats.push_back(extBeatFromJs(beats.Get(i).As<Napi::Object>(), i));
  return grid;
}

// Writes two reference beats whatever the number of beats, matching the two slots that
// extBeatGridFromJs fills.
void putExtBeatGrid(Napi::Env env, Napi::Object& target, const ExtBeatGrid& grid) {
  target.Set("pad1", Napi::Number::New(env, grid.pad1));
  target.Set("unknown1", Napi::Number::New(env, grid.unknown1));
  target.Set("pad2", Napi::Number::New(env, grid.pad2));
  target.Set("unknown3", Napi::Number::New(env, grid.unknown3));
  target.Set("unknown4", Napi::Number::New(env, grid.unknown4));
  target.Set("unknown5", Napi::Number::New(env, grid.unknown5));
  Napi::Array refBeats = Napi::Array::New(env, 2);
  refBeats.Set(0u, beatToJs(env, grid.refBeats[0]));
  refBeats.Set(1u, beatToJs(env, grid.refBeats[1]));
  target.Set("refBeats", refBeats);
  Napi::Array beats = Napi::Array::New(env, grid.beats.size());
  for (std::size_t i = 0; i < grid.beats.size(); ++i) {
    Napi::Object beat = Napi::Object::New(env);
    beat.Set("beat", Napi::Number::New(env, grid.beats[i].beat));
    beat.Set("unknown", Napi::Number::New(env, grid.beats[i].unknown));
    // Joins the bytes as the inverse of the split in extBeatFromJs: 3 and 231 give 999. It is a
    // derived view and can reach 65535 for arbitrary bytes.
    beat.Set("micros", Napi::Number::New(env, grid.beats[i].beat * 256 + grid.beats[i].unknown));
    beats.Set(i, beat);
  }
  target.Set("beats", beats);
}

VbrIndex vbrFromJs(const Napi::Object& object, const std::string& label) {
  VbrIndex vbr;
  vbr.unknown = getUint32Or(object, "unknown", 0);
  const Napi::Array index = getArrayOrEmpty(object, "index");
  // Over the limit the list is refused, not cut. Shorter lists are kept at their own length,
  // without padding.
  const std::uint32_t count = checkedListLength(index, fieldPath(label, "index"), kMaxVbrEntries);
  for (std::uint32_t i = 0; i < count; ++i) vbr.index.push_back(index.Get(i).As<Napi::Number>().Uint32Value());
  return vbr;
}

void putVbr(Napi::Env env, Napi::Object& target, const VbrIndex& vbr) {
  target.Set("unknown", Napi::Number::New(env, vbr.unknown));
  Napi::Array index = Napi::Array::New(env, vbr.index.size());
  for (std::size_t i = 0; i < vbr.index.size(); ++i) index.Set(i, Napi::Number::New(env, vbr.index[i]));
  target.Set("index", index);
}

}  // namespace

// `type` alone selects the body; `fourcc` is stored as given and not compared with it. The cue
// label is taken by value so that the default can be filled in.
AnlzSection sectionFromJs(const Napi::Object& object, const std::string& sectionLabel, std::string cueLabel) {
  // With the section label "sections[1]" the cue entries are named under "sections[1].cues".
  if (cueLabel.empty()) cueLabel = sectionLabel + ".cues";
  AnlzSection section;
  section.fourcc = getStringOr(object, "fourcc");
  section.lenHeader = getUint32Or(object, "lenHeader", 12);
  const std::string type = getStringOr(object, "type");
  if (type == "beatGrid") {
    section.beatGrid = beatGridFromJs(object, sectionLabel);
  } else if (type == "extBeatGrid") {
    section.extBeatGrid = extBeatGridFromJs(object, sectionLabel);
  } else if (type == "path") {
    section.path = getStringOr(object, "path");
  } else if (type == "vbr") {
    section.vbr = vbrFromJs(object, sectionLabel);
  } else if (type == "cue") {
    section.cue = cueListFromJs(object, sectionLabel, cueLabel);
  } else if (type == "cueExt") {
    section.cueExt = cueListExtFromJs(object, sectionLabel, cueLabel);
  } else if (type == "song") {
    section.song = songFromJs(object, sectionLabel);
  } else if (type == "vocal") {
    section.vocal = vocalFromJs(object);
  } else if (type == "normCoef") {
    section.normCoef = normCoefFromJs(object);
  } else if (type == "seekTable") {
    section.seekTable = seekTableFromJs(object, sectionLabel);
  } else {
    // Reached for "generic", for a missing type and for any name not matched above, as the
    // comparison is exact. The section is then carried as raw header and body bytes, empty when
    // not supplied.
    section.generic = true;
    section.headerRaw = object.Has("headerRaw") ? bufferBytes(object.Get("headerRaw")) : Bytes();
    section.data = object.Has("data") ? bufferBytes(object.Get("data")) : Bytes();
  }
  return section;
}

// Tests the bodies in a fixed order and writes the first one present, so a section is expected to
// hold one body at most. The test is for presence, not content: an empty grid or path still gets
// its own type.
Napi::Object sectionToJs(Napi::Env env, const AnlzSection& section) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("fourcc", Napi::String::New(env, section.fourcc));
  object.Set("lenHeader", Napi::Number::New(env, section.lenHeader));
  // Captures by reference, which holds because it is called only inside this function.
  auto setType = [&](const char* type) { object.Set("type", Napi::String::New(env, type)); };
  if (section.beatGrid) {
    setType("beatGrid");
    putBeatGrid(env, object, *section.beatGrid);
  } else if (section.extBeatGrid) {
    setType("extBeatGrid");
    putExtBeatGrid(env, object, *section.extBeatGrid);
  } else if (section.path) {
    setType("path");
    object.Set("path", Napi::String::New(env, *section.path));
  } else if (section.vbr) {
    setType("vbr");
    putVbr(env, object, *section.vbr);
  } else if (section.cue) {
    setType("cue");
    putCueList(env, object, *section.cue);
  } else if (section.cueExt) {
    setType("cueExt");
    putCueListExt(env, object, *section.cueExt);
  } else if (section.song) {
    setType("song");
    putSong(env, object, *section.song);
  } else if (section.vocal) {
    setType("vocal");
    putVocal(env, object, *section.vocal);
  } else if (section.normCoef) {
    setType("normCoef");
    putNormCoef(env, object, *section.normCoef);
  } else if (section.seekTable) {
    setType("seekTable");
    putSeekTable(env, object, *section.seekTable);
  } else {
    // The fallback when no typed body is set; the `generic` flag itself is not consulted.
    // sectionFromJs takes "generic" through its last branch, so the raw bytes come back unchanged.
    setType("generic");
    object.Set("headerRaw", bytesToBuffer(env, section.headerRaw));
    object.Set("data", bytesToBuffer(env, section.data));
  }
  return object;
}

}  // namespace tessaro::exporter::rekordbox::js
