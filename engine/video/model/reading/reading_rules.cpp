/*
 * Holds the checks and conversions through which the description's readers take their values. The
 * strict functions all end in fail, which builds the message and throws; the required forms first
 * find the member through requireKey, then check it under its joined path. The lenient functions
 * look members up themselves and return the fallback where the strict ones would throw. References
 * returned from here point into the caller's JSON and are valid only while it is.
 */
#include "engine/video/model/reading/reading_rules.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <system_error>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/system/files.h"

namespace tessaro::audio_engine::video {
namespace {

// Numbers in texts are read the same whatever locale the host process has set.
locale_t cLocale() {
  // Created on the first call and kept for the life of the process, so that reading a number does
  // not build a locale each time.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

const Json* member(const Json& object, const char* key) {
  // This makes a value that is not an object look like one without members, so requireKey reports
  // "missing" and the lenient readers fall back.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string joined(std::string_view prefix, const char* key) {
  std::string path(prefix);
  path += key;
  return path;
}

}  // namespace

void fail(std::string_view path, std::string_view reason) {
  std::string text = "video.";
  text += path;
  text += ": ";
  text += reason;
  throw Invalid(text);
}

const Json& requireKey(const Json& object, const char* key, std::string_view prefix) {
  const Json* value = member(object, key);
  if (value == nullptr) fail(joined(prefix, key), "missing");
  return *value;
}

double requireNumber(const Json& value, std::string_view path) {
  if (!value.is_number()) fail(path, "not a finite number");
  const double number = value.get<double>();
  if (!std::isfinite(number)) fail(path, "not a finite number");
  return number;
}

const Json& requireObject(const Json& value, std::string_view path) {
  if (!value.is_object()) fail(path, "not an object");
  return value;
}

const Json& requireArray(const Json& value, std::string_view path) {
  if (!value.is_array()) fail(path, "not an array");
  return value;
}

const std::string& requireString(const Json& value, std::string_view path) {
  if (!value.is_string()) fail(path, "not a string");
  return value.get_ref<const std::string&>();
}

std::filesystem::path requireAbsolutePath(const Json& value, std::string_view path) {
  std::filesystem::path result(requireString(value, path));
  try {
    // Called only for the exception it throws on a path it cannot accept; the converted text is
    // dropped.
    core::pathToUtf8(result);
  } catch (const std::system_error&) {
    fail(path, "not an absolute path");
  }
  if (!result.is_absolute()) fail(path, "not an absolute path");
  return result;
}

bool hasContent(const Json& value) {
  // Zero, false and empty arrays count as content, so a caller that goes on to read a string
  // refuses them instead of skipping them.
  if (value.is_null()) return false;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return true;
}

bool optionalFlag(const Json& object, const char* key, bool fallback) {
  const Json* value = member(object, key);
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  // Any other string gives false, not the fallback: "True" and "1" are both false even when the
  // fallback is true.
  if (value->is_string()) return value->get_ref<const std::string&>() == "true";
  return fallback;
}

double optionalNumber(const Json& object, const char* key, double fallback) {
  const Json* value = member(object, key);
  if (value == nullptr) return fallback;
  // Booleans, null, arrays and objects give the fallback; they are not converted to 0 or 1.
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return fallback;
  const char* text = value->get_ref<const std::string&>().c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would make a good number look out of range.
  errno = 0;
  const double number = strtod_l(text, &end, cLocale());
  // "12px" gives 12, as trailing text is ignored. "px" has no number, "1e999" is out of range and
  // "inf" is not finite, so these three give the fallback.
  if (end == text || errno == ERANGE || !std::isfinite(number)) return fallback;
  return number;
}

std::string optionalText(const Json& object, const char* key, const std::string& fallback) {
  const Json* value = member(object, key);
  // An empty string is a value of its own and is returned as it is; only an absent or null member
  // gives the fallback.
  if (value == nullptr || value->is_null()) return fallback;
  if (value->is_string()) return value->get<std::string>();
  // Integers give their decimal text and booleans true or false, which is also their JSON text.
  return value->dump();
}

double requiredNumber(const Json& object, const char* key, std::string_view prefix) {
  return requireNumber(requireKey(object, key, prefix), joined(prefix, key));
}

const std::string& requiredText(const Json& object, const char* key, std::string_view prefix) {
  return requireString(requireKey(object, key, prefix), joined(prefix, key));
}

std::filesystem::path requiredAbsolutePath(const Json& object, const char* key, std::string_view prefix) {
  return requireAbsolutePath(requireKey(object, key, prefix), joined(prefix, key));
}

// Examples: 2.9 gives 2, -2.9 gives -2 and 5000000000 gives 2147483647.
std::int32_t truncatedInt(double value) { return core::saturatingCast<std::int32_t>(value); }

}  // namespace tessaro::audio_engine::video
