/*
 * Converts cue lists between JavaScript section objects and the native CueList and CueListExt
 * records, in both directions. Reading takes the list fields first, then checks the array length,
 * then converts the entries one by one under an indexed label, so an error names the exact entry
 * and field. Writing emits the same keys that reading looks up, which lets a converted object be
 * passed back in. An exception part way through reading discards the list built so far.
 */
#include "rekordbox-addon/js/sections/cue_bodies.h"

#include "rekordbox-addon/anlz/framing/anlz_limits.h"
#include "rekordbox-addon/js/readers/property_readers.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

// Inclusive upper bounds for readCheckedUint, named by bit width: 8, 16, 24 and 32. A field's
// bound must not exceed its native width, because the casts below rely on the check having come
// first.
constexpr std::uint32_t kU8 = 255;
constexpr std::uint32_t kU16 = 65535;
constexpr std::uint32_t kU24 = 16777215;
constexpr std::uint32_t kU32 = 4294967295u;

// Builds one entry from the keys present and fills the others with defaults: an empty object gives
// lenHeader 28, type 1, kindTail 1000, time 0 and both order fields 65535. The label is used only
// in error texts.
CueEntry cueEntryFromJs(const Napi::Object& object, const std::string& label) {
  CueEntry cue;
  cue.lenHeader = readCheckedUint(label, object, "lenHeader", kU32, 28);
  cue.hotCue = readCheckedUint(label, object, "hotCue", kU8, 0);
  cue.status = readCheckedUint(label, object, "status", kU8, 0);
  cue.unknown1 = readCheckedUint(label, object, "unknown1", kU32, 65536);
  // The cast cannot lose bits: 65536 has already been refused with a RangeError by the kU16 bound.
  cue.orderFirst = static_cast<std::uint16_t>(readCheckedUint(label, object, "orderFirst", kU16, 65535));
  cue.orderLast = static_cast<std::uint16_t>(readCheckedUint(label, object, "orderLast", kU16, 65535));
  cue.type = static_cast<std::uint8_t>(readCheckedUint(label, object, "type", kU8, 1));
  cue.kindTail = readCheckedUint(label, object, "kindTail", kU24, 1000);
  cue.time = readCheckedUint(label, object, "time", kU32, 0);
  // The last two arguments are the bound and the fallback, here the same number: an absent
  // loopTime becomes 4294967295, not 0.
  cue.loopTime = readCheckedUint(label, object, "loopTime", kU32, kU32);
  // Not strict like the numbers: a value that is no Buffer or typed-array view gives empty bytes
  // and no error.
  cue.reserved = object.Has("reserved") ? bufferBytes(object.Get("reserved")) : Bytes();
  return cue;
}

// Works like cueEntryFromJs but with its own field set and defaults: lenHeader falls back to 16
// instead of 28, and flag to 1. There are no status, unknown1 or order fields here, so such keys
// on the object are ignored.
CueEntryExt cueEntryExtFromJs(const Napi::Object& object, const std::string& label) {
  CueEntryExt cue;
  cue.lenHeader = readCheckedUint(label, object, "lenHeader", kU32, 16);
  cue.hotCue = readCheckedUint(label, object, "hotCue", kU8, 0);
  cue.type = static_cast<std::uint8_t>(readCheckedUint(label, object, "type", kU8, 1));
  cue.kindTail = readCheckedUint(label, object, "kindTail", kU24, 1000);
  cue.time = readCheckedUint(label, object, "time", kU32, 0);
  cue.loopTime = readCheckedUint(label, object, "loopTime", kU32, kU32);
  cue.colorId = static_cast<std::uint8_t>(readCheckedUint(label, object, "colorId", kU8, 0));
  cue.flag = static_cast<std::uint8_t>(readCheckedUint(label, object, "flag", kU8, 1));
  cue.pad = object.Has("pad") ? bufferBytes(object.Get("pad")) : Bytes();
  cue.loopNumerator = static_cast<std::uint16_t>(readCheckedUint(label, object, "loopNumerator", kU16, 0));
  cue.loopDenominator = static_cast<std::uint16_t>(readCheckedUint(label, object, "loopDenominator", kU16, 0));
  // The text and the boolean after it are lenient: a comment that is no string becomes empty, and
  // a hasColor that is no boolean becomes false. The colour numbers are read and checked even when
  // hasColor is false.
  cue.comment = getStringOr(object, "comment");
  cue.hasColor = getBoolOr(object, "hasColor", false);
  cue.colorCode = static_cast<std::uint8_t>(readCheckedUint(label, object, "colorCode", kU8, 0));
  cue.colorR = static_cast<std::uint8_t>(readCheckedUint(label, object, "colorR", kU8, 0));
  cue.colorG = static_cast<std::uint8_t>(readCheckedUint(label, object, "colorG", kU8, 0));
  cue.colorB = static_cast<std::uint8_t>(readCheckedUint(label, object, "colorB", kU8, 0));
  cue.reserved = object.Has("reserved") ? bufferBytes(object.Get("reserved")) : Bytes();
  return cue;
}

// A double holds every unsigned 32-bit integer exactly, so one helper serves all the numeric
// fields, 4294967295 included.
void setNumber(Napi::Env env, Napi::Object& target, const char* key, double value) {
  target.Set(key, Napi::Number::New(env, value));
}

}  // namespace

// List fields report errors under sectionLabel and entries under cueLabel, since a caller may name
// the cue array differently from the section.
CueList cueListFromJs(const Napi::Object& object, const std::string& sectionLabel, const std::string& cueLabel) {
  CueList list;
  list.cueType = readCheckedUint(sectionLabel, object, "cueType", kU32, 0);
  list.unknown = static_cast<std::uint16_t>(readCheckedUint(sectionLabel, object, "unknown", kU16, 0));
  // Taken from the object as it stands, never counted from the cues: when absent it is 4294967295,
  // whatever the number of entries.
  list.memoryCount = readCheckedUint(sectionLabel, object, "memoryCount", kU32, kU32);
  const Napi::Array cues = getArrayOrEmpty(object, "cues");
  // Checked before the loop, so an oversized array is refused before any entry is converted. A
  // missing `cues` gives an empty array and count 0.
  const std::uint32_t count = checkedListLength(cues, cueLabel, kMaxShortCount);
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::string label = indexLabel(cueLabel, j);
    // requireObject runs first, so a null or a number in the array is a TypeError naming that
    // element, for example "sections[2].cues[0] must be an object".
    list.cues.push_back(cueEntryFromJs(requireObject(label, cues.Get(j)), label));
  }
  return list;
}

// Of the list's own fields only cueType is read; CueListExt gets no `unknown` or `memoryCount`
// here, unlike the plain list. The length limit is the same kMaxShortCount.
CueListExt cueListExtFromJs(const Napi::Object& object, const std::string& sectionLabel, const std::string& cueLabel) {
  CueListExt list;
  list.cueType = readCheckedUint(sectionLabel, object, "cueType", kU32, 0);
  const Napi::Array cues = getArrayOrEmpty(object, "cues");
  const std::uint32_t count = checkedListLength(cues, cueLabel, kMaxShortCount);
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::string label = indexLabel(cueLabel, j);
    list.cues.push_back(cueEntryExtFromJs(requireObject(label, cues.Get(j)), label));
  }
  return list;
}

// Adds the body keys to a section object that already has its common keys. A field added to
// CueEntry has to be added here and in cueEntryFromJs, or it is lost when an object is read back.
void putCueList(Napi::Env env, Napi::Object& target, const CueList& list) {
  setNumber(env, target, "cueType", list.cueType);
  setNumber(env, target, "unknown", list.unknown);
  setNumber(env, target, "memoryCount", list.memoryCount);
  Napi::Array cues = Napi::Array::New(env, list.cues.size());
  for (std::size_t j = 0; j < list.cues.size(); ++j) {
    const CueEntry& cue = list.cues[j];
    Napi::Object entry = Napi::Object::New(env);
    setNumber(env, entry, "lenHeader", cue.lenHeader);
    setNumber(env, entry, "hotCue", cue.hotCue);
    setNumber(env, entry, "status", cue.status);
    setNumber(env, entry, "unknown1", cue.unknown1);
    setNumber(env, entry, "orderFirst", cue.orderFirst);
    setNumber(env, entry, "orderLast", cue.orderLast);
    setNumber(env, entry, "type", cue.type);
    setNumber(env, entry, "kindTail", cue.kindTail);
    setNumber(env, entry, "time", cue.time);
    setNumber(env, entry, "loopTime", cue.loopTime);
    entry.Set("reserved", bytesToBuffer(env, cue.reserved));
    cues.Set(j, entry);
  }
  target.Set("cues", cues);
}

// Counterpart of cueListExtFromJs. The colour keys are written whatever hasColor says, so their
// stored values survive a conversion to JavaScript and back.
void putCueListExt(Napi::Env env, Napi::Object& target, const CueListExt& list) {
  setNumber(env, target, "cueType", list.cueType);
  Napi::Array cues = Napi::Array::New(env, list.cues.size());
  for (std::size_t j = 0; j < list.cues.size(); ++j) {
    const CueEntryExt& cue = list.cues[j];
    Napi::Object entry = Napi::Object::New(env);
    setNumber(env, entry, "lenHeader", cue.lenHeader);
    setNumber(env, entry, "hotCue", cue.hotCue);
    setNumber(env, entry, "type", cue.type);
    setNumber(env, entry, "kindTail", cue.kindTail);
    setNumber(env, entry, "time", cue.time);
    setNumber(env, entry, "loopTime", cue.loopTime);
    setNumber(env, entry, "colorId", cue.colorId);
    setNumber(env, entry, "flag", cue.flag);
    entry.Set("pad", bytesToBuffer(env, cue.pad));
    setNumber(env, entry, "loopNumerator", cue.loopNumerator);
    setNumber(env, entry, "loopDenominator", cue.loopDenominator);
    entry.Set("comment", Napi::String::New(env, cue.comment));
    entry.Set("hasColor", Napi::Boolean::New(env, cue.hasColor));
    setNumber(env, entry, "colorCode", cue.colorCode);
    setNumber(env, entry, "colorR", cue.colorR);
    setNumber(env, entry, "colorG", cue.colorG);
    setNumber(env, entry, "colorB", cue.colorB);
    entry.Set("reserved", bytesToBuffer(env, cue.reserved));
    cues.Set(j, entry);
  }
  // Set even when the list is empty, so a caller can iterate `cues` without testing for it.
  target.Set("cues", cues);
}

}  // namespace tessaro::exporter::rekordbox::js
