/*
 * Turns the cue options of a JavaScript call into native cue data by one of two routes.
 * readCuesOption checks each cue object field by field, stops at the first fault and returns
 * CuePoint values. readRawCueOption and readRawCueExtOption instead wrap the caller's list in a
 * section object, have sectionFromJs convert it, and complete the entries with fillCueTails. The
 * routes exclude each other: readCuesOption throws when a raw option is present beside cues.
 */
#include "rekordbox-addon/js/inputs/cue_input.h"

#include <array>
#include <cmath>

#include "rekordbox-addon/anlz/framing/anlz_limits.h"
#include "rekordbox-addon/js/readers/property_readers.h"
#include "rekordbox-addon/js/sections/section_conversion.h"
#include "rekordbox-addon/usb/cue_sections.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

constexpr std::uint8_t kHighestSlot = 16;
constexpr double kNoTime = 4294967295.0;  // the largest u32 is refused: it means "no loop"

// Marked noreturn so that readSlot can end in this call without returning a value.
[[noreturn]] void throwCueError(Napi::Env env, std::uint32_t index, const std::string& text) {
  throw Napi::TypeError::New(env, "cues[" + std::to_string(index) + "]: " + text);
}

// The finite test is needed because an infinity equals its own truncation.
bool isWholeNumber(double value) { return std::isfinite(value) && std::trunc(value) == value; }

// A missing key reads as undefined and fails as not a number, so the field is required wherever
// this is called. The checks run on the double before the cast, since casting an out-of-range
// double is undefined; 1500.5 is refused, not rounded.
std::uint32_t readCueMs(Napi::Env env, std::uint32_t index, const Napi::Object& cue, const char* key) {
  const Napi::Value value = cue.Get(key);
  if (!value.IsNumber()) throwCueError(env, index, std::string(key) + " must be a number");
  const double number = value.As<Napi::Number>().DoubleValue();
  if (!isWholeNumber(number) || number < 0 || number >= kNoTime) {
    throwCueError(env, index, std::string(key) + " must be an integer number of ms (0 - 4294967294)");
  }
  return static_cast<std::uint32_t>(number);
}

// The fallback applies to a missing or undefined key only. Null counts as a value and is refused.
std::uint32_t readCueInt(Napi::Env env, std::uint32_t index, const Napi::Object& cue, const char* key,
                         std::uint32_t min, std::uint32_t max, std::uint32_t fallback) {
  if (!hasValue(cue, key)) return fallback;
  const Napi::Value value = cue.Get(key);
  // NAN sends a value of another type into the same error as a fraction.
  const double number = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : NAN;
  if (!isWholeNumber(number) || number < min || number > max) {
    throwCueError(env, index,
                  std::string(key) + " must be an integer " + std::to_string(min) + "-" + std::to_string(max));
  }
  return static_cast<std::uint32_t>(number);
}

// A number 1 to 16, or one letter "A" to "P" in either case.
std::uint8_t readSlot(Napi::Env env, std::uint32_t index, const Napi::Value& value) {
  // "B" and "b" both give 2, and "P" gives 16. Digits in a string, such as "5", are refused. The
  // size counts UTF-8 bytes, so a single non-ASCII letter is longer than 1 and fails as well.
  if (value.IsString()) {
    const std::string text = value.As<Napi::String>().Utf8Value();
    if (text.size() == 1) {
      const char letter = text[0];
      if (letter >= 'A' && letter <= 'P') return static_cast<std::uint8_t>(letter - 'A' + 1);
      if (letter >= 'a' && letter <= 'p') return static_cast<std::uint8_t>(letter - 'a' + 1);
    }
  } else if (value.IsNumber()) {
    const double number = value.As<Napi::Number>().DoubleValue();
    if (isWholeNumber(number) && number >= 1 && number <= kHighestSlot) return static_cast<std::uint8_t>(number);
  }
  throwCueError(env, index, "slot must be 1-16 or 'A'-'P'");
}

// The parameter named empty is both the fallback and the result: it is replaced only when the
// option holds an array. Its entries pass through fillCueTails in either case.
AnlzSection rawCueSection(const Napi::Object& options, const char* name, Napi::Object section, AnlzSection empty) {
  if (options.Has(name)) {
    const Napi::Value list = options.Get(name);
    if (list.IsArray()) {
      section.Set("cues", list);
      empty = sectionFromJs(section, name, name);
    }
  }
  fillCueTails(empty);
  return empty;
}

}  // namespace

std::vector<CuePoint> readCuesOption(const Napi::Object& options) {
  const Napi::Env env = options.Env();
  if (!hasValue(options, "cues")) return {};
  const Napi::Value value = options.Get("cues");
  if (!value.IsArray()) throw Napi::TypeError::New(env, "cues must be an array");
  // The conflict is tested only when cues is given, but then even an empty cues array clashes with
  // a raw option. A raw option set to undefined does not count.
  for (const char* raw : {"hotCues", "memoryCues", "hotCues2", "memoryCues2", "memoryCount"}) {
    if (hasValue(options, raw)) {
      throw Napi::TypeError::New(env, std::string("cues cannot be combined with the raw '") + raw + "' option");
    }
  }
  const auto cues = value.As<Napi::Array>();
  const std::uint32_t count = cues.Length();
  // Checked before the loop, so an oversized list fails without being walked.
  if (count > kMaxShortCount) throw Napi::RangeError::New(env, "cues: at most 65535 entries");

  // Indexed directly by slot 1 to 16, hence one element more; index 0 stays unused. Because
  // letters are converted first, "A" and 1 collide.
  std::array<bool, kHighestSlot + 1> slotUsed{};
  std::vector<CuePoint> points;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Napi::Value element = cues.Get(i);
    if (!isObjectLike(element)) throwCueError(env, i, "must be an object");
    const auto cue = element.As<Napi::Object>();
    CuePoint point;

    // A missing or non-string kind reads as an empty string and fails the next test.
    const std::string kind = getStringOr(cue, "kind");
    if (kind != "hot" && kind != "memory") throwCueError(env, i, "kind must be 'hot' or 'memory'");
    if (kind == "memory") {
      if (hasValue(cue, "slot")) throwCueError(env, i, "a memory cue has no slot");
    } else {
      // A slot that is present but undefined passes this test and is refused by readSlot.
      if (!cue.Has("slot")) throwCueError(env, i, "a hot cue needs a slot");
      point.slot = readSlot(env, i, cue.Get("slot"));
      if (slotUsed[point.slot]) throwCueError(env, i, "hot cue slot " + std::to_string(point.slot) + " is used twice");
      slotUsed[point.slot] = true;
    }

    point.timeMs = readCueMs(env, i, cue, "timeMs");
    if (hasValue(cue, "loopEndMs")) {
      point.hasLoop = true;
      point.loopEndMs = readCueMs(env, i, cue, "loopEndMs");
      // Needs timeMs to be read first. An end equal to the start is refused, so a loop has at
      // least 1 ms.
      if (point.loopEndMs <= point.timeMs) throwCueError(env, i, "loopEndMs must be after timeMs");
    }
    if (hasValue(cue, "activeLoop")) {
      const Napi::Value active = cue.Get("activeLoop");
      if (!active.IsBoolean()) throwCueError(env, i, "activeLoop must be a boolean");
      point.activeLoop = active.As<Napi::Boolean>().Value();
    }
    // Tested after both fields were read. An activeLoop of false is accepted without a loop.
    if (point.activeLoop && !point.hasLoop) throwCueError(env, i, "activeLoop needs loopEndMs");
    // The upper bounds passed here and below match or stay under the target types, so the
    // narrowing casts lose nothing.
    point.colorId = static_cast<std::uint8_t>(readCueInt(env, i, cue, "colorId", 0, 255, 0));
    point.colorCode = static_cast<std::uint8_t>(readCueInt(env, i, cue, "colorCode", 0, 64, 0));
    point.loopNumerator = static_cast<std::uint16_t>(readCueInt(env, i, cue, "loopNumerator", 0, 65535, 0));
    point.loopDenominator = static_cast<std::uint16_t>(readCueInt(env, i, cue, "loopDenominator", 0, 65535, 0));
    if (hasValue(cue, "comment")) {
      const Napi::Value comment = cue.Get("comment");
      if (!comment.IsString()) throwCueError(env, i, "comment must be a string");
      point.comment = comment.As<Napi::String>().Utf8Value();
    }
    points.push_back(std::move(point));
  }
  return points;
}

// The memoryCount option is read and checked only when the named list is an array; otherwise it is
// ignored and the section object goes unused. The empty label makes its errors name just
// "memoryCount".
AnlzSection readRawCueOption(const Napi::Object& options, const char* name, std::uint32_t cueType) {
  const Napi::Env env = options.Env();
  Napi::Object section = Napi::Object::New(env);
  if (options.Has(name) && options.Get(name).IsArray()) {
    section.Set("fourcc", Napi::String::New(env, "PCOB"));
    section.Set("lenHeader", Napi::Number::New(env, 24));
    section.Set("type", Napi::String::New(env, "cue"));
    section.Set("cueType", Napi::Number::New(env, cueType));
    section.Set("memoryCount", Napi::Number::New(env, readCheckedUint("", options, "memoryCount", 0xFFFFFFFF, 0)));
  }
  return rawCueSection(options, name, section, newCueListSection(cueType));
}

// Takes no memoryCount, unlike the other raw reader. The header fields are set up front and have
// no effect if the option is not an array.
AnlzSection readRawCueExtOption(const Napi::Object& options, const char* name, std::uint32_t cueType) {
  const Napi::Env env = options.Env();
  Napi::Object section = Napi::Object::New(env);
  section.Set("fourcc", Napi::String::New(env, "PCO2"));
  section.Set("lenHeader", Napi::Number::New(env, 20));
  section.Set("type", Napi::String::New(env, "cueExt"));
  section.Set("cueType", Napi::Number::New(env, cueType));
  return rawCueSection(options, name, section, newCueListExtSection(cueType));
}

// Reserved bytes the caller supplied are kept at whatever length they have; only empty ones are
// filled. The colour flag is set on each extended entry, whatever it was before.
void fillCueTails(AnlzSection& section) {
  if (section.cue) {
    for (CueEntry& entry : section.cue->cues) {
      if (entry.reserved.empty()) entry.reserved.assign(16, 0);
    }
  }
  if (section.cueExt) {
    for (CueEntryExt& entry : section.cueExt->cues) {
      if (entry.reserved.empty()) entry.reserved.assign(40, 0);
      entry.hasColor = true;
    }
  }
}

}  // namespace tessaro::exporter::rekordbox::js
