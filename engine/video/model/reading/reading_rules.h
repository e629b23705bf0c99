#pragma once
// The rules by which every reader of the video export description takes its values, and the one
// failure they raise. A failure names the offending value by its path in the document (tracks[2].
// mediaPath, tap.every; the root is the empty path) and the reason, as "video." + path + ": " +
// reason.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::video {

using Json = nlohmann::json;

// Raised inside the readers only; parseExportSpec turns it into its failure text.
class Invalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(std::string_view path, std::string_view reason);

// The member key of an object; path prefix + key is "missing" when it is absent (a value that is
// not an object has no members). A present null is returned like any other value.
const Json& requireKey(const Json& object, const char* key, std::string_view prefix);

double requireNumber(const Json& value, std::string_view path);  // a finite number
const Json& requireObject(const Json& value, std::string_view path);
const Json& requireArray(const Json& value, std::string_view path);
const std::string& requireString(const Json& value, std::string_view path);
// A string naming an absolute path. A NUL byte is refused as not an absolute path: the system's
// file calls would end the path there and open another file.
std::filesystem::path requireAbsolutePath(const Json& value, std::string_view path);

// False for null and the empty string, true for anything else.
bool hasContent(const Json& value);

// The lenient readers: they never fail, converting what they can and giving the default otherwise.
// A flag: a boolean, a number other than 0, or exactly the string "true".
bool optionalFlag(const Json& object, const char* key, bool fallback);
// A number, or the number that a string's leading characters spell as strtod reads them (in the
// C locale) when it is finite and in range.
double optionalNumber(const Json& object, const char* key, double fallback);
// A string, an integer's decimal text, "true" or "false", or any other value's compact JSON.
std::string optionalText(const Json& object, const char* key, const std::string& fallback);

// The required forms, which name the member's full path: prefix + key.
double requiredNumber(const Json& object, const char* key, std::string_view prefix);
const std::string& requiredText(const Json& object, const char* key, std::string_view prefix);
std::filesystem::path requiredAbsolutePath(const Json& object, const char* key, std::string_view prefix);

// Truncated toward zero and saturated into the 32-bit range, so unbounded numbers stay defined.
std::int32_t truncatedInt(double value);

}  // namespace tessaro::audio_engine::video
