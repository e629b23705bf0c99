/*
 * Tests one JSON value against one rule and reports a breach through failAt, which throws;
 * returning normally is the only sign of success. The integer checks share fitsInt64, which must
 * pass before a value is read as std::int64_t. The last three functions look inside objects, two
 * of them by handing a field list to checkFields. All the checks have the Check signature, so they
 * can stand as fields in larger schemas.
 */
#include "engine/protocol/schema/basic_checks.h"

#include <cstdint>
#include <limits>
#include <string>

#include "engine/model/store/table.h"

namespace tessaro::audio_engine::host {
namespace {

// Integers stored as signed fit by definition, so only unsigned ones meet the upper bound:
// 9223372036854775807 passes and 9223372036854775808 does not. A float such as 4.0 is no integer
// here.
bool fitsInt64(const nlohmann::json& value) {
  if (!value.is_number_integer()) return false;
  if (!value.is_number_unsigned()) return true;
  return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isSlash(char c) { return c == '/' || c == '\\'; }

}  // namespace

void checkInteger(const nlohmann::json& value, const SchemaPath& path) {
  if (!fitsInt64(value)) failAt(path, "not an integer");
}

void checkInteger32(const nlohmann::json& value, const SchemaPath& path) {
  if (!fitsInt64(value)) failAt(path, "not an integer");
  // The value is known to fit 64 bits, so this read cannot wrap: 4294967297 stays itself and fails
  // the range test instead of turning into 1.
  const auto number = value.get<std::int64_t>();
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    failAt(path, "not an integer");
  }
}

void checkNumber(const nlohmann::json& value, const SchemaPath& path) {
  if (!value.is_number()) failAt(path, "not a number");
}

void checkString(const nlohmann::json& value, const SchemaPath& path) {
  if (!value.is_string()) failAt(path, "not a string");
}

void checkBoolean(const nlohmann::json& value, const SchemaPath& path) {
  if (!value.is_boolean()) failAt(path, "not a boolean");
}

void checkIntegerAtLeastOne(const nlohmann::json& value, const SchemaPath& path) {
  // Read as a signed 64-bit value, an unsigned one beyond the signed range is negative.
  if (!fitsInt64(value) || value.get<std::int64_t>() < 1) failAt(path, "not an integer >= 1");
}

void checkObject(const nlohmann::json& value, const SchemaPath& path) {
  if (!value.is_object()) failAt(path, "not an object");
}

void checkChunk(const nlohmann::json& value, const SchemaPath& path) {
  // The array and size tests come first so that the indexes read below exist; the loop ends at the
  // first element that does not fit.
  bool valid = value.is_array() && value.size() == 5;
  for (std::size_t index = 0; valid && index < 5; ++index) valid = fitsInt64(value[index]);
  if (!valid) failAt(path, "not an array of 5 integers");
}

void checkRecordTable(const nlohmann::json& value, const SchemaPath& path) {
  // The type test must come first, because get_ref throws the library's own type error on a value
  // that is not a string.
  if (!value.is_string() || !model::tableFromName(value.get_ref<const std::string&>())) {
    failAt(path, "not a record table");
  }
}

void checkAbsolutePath(const nlohmann::json& value, const SchemaPath& path) {
  bool absolute = false;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // A lone "/" is enough, but a drive needs its slash: "C:/" passes, "C:" and "C:x" do not.
    absolute = (!text.empty() && isSlash(text[0])) ||
               (text.size() >= 3 && isAsciiLetter(text[0]) && text[1] == ':' && isSlash(text[2]));
  }
  if (!absolute) failAt(path, "not an absolute path");
}

void checkBitDepth(const nlohmann::json& value, const SchemaPath& path) {
  // 16.0 is refused although it equals 16, since it is stored as a float.
  if (!value.is_number_integer() || (value != 16 && value != 24 && value != 32)) failAt(path, "not 16, 24 or 32");
}

void checkBeatRangeOrNull(const nlohmann::json& value, const SchemaPath& path) {
  if (value.is_null()) return;
  static const FieldList fields{{"startBeat", checkNumber}, {"endBeat", checkNumber}};
  checkFields(value, fields, path);
}

void checkStemSolos(const nlohmann::json& value, const SchemaPath& path) {
  if (!value.is_object()) failAt(path, "not an object");
  static const Check stemName = oneOf({"virtual-stems-drums", "virtual-stems-bass", "virtual-stems-melody",
                                       "virtual-stems-vocals", "virtual-stems-instrumental"});
  // Member names are free, and the failing one ends up in the path, as in "stemSolos.solos.b".
  for (const auto& member : value.items()) stemName(member.value(), path.member(member.key()));
}

void checkRenderOutput(const nlohmann::json& value, const SchemaPath& path) {
  static const FieldList fields{
      {"path", checkAbsolutePath},
      {"format", oneOf({"wav", "flac", "mp3", "mp4"})},
      optionalField("bitDepth", checkBitDepth),
      optionalField("bitrate", checkIntegerAtLeastOne),
      optionalField("video", checkObject),
  };
  checkFields(value, fields, path);
  // Must follow checkFields, which ensures that "format" is there: operator[] on a const object
  // needs an existing key.
  const bool mp4 = value["format"] == "mp4";
  const bool hasVideo = value.contains("video");
  if (mp4 && !hasVideo) failAt(path, "missing \"video\" (format mp4)");
  if (!mp4 && hasVideo) failAt(path.member("video"), "only for format mp4");
}

}  // namespace tessaro::audio_engine::host
