/*
 * Turns the JavaScript arguments of one call into C++ values. The typed readers have a lenient
 * form, which gives the fallback when the argument is absent or of another type; all but boolean
 * also have a strict form, which reports a failed check through missing and then calls the lenient
 * form with a zero or empty fallback. A failed check therefore does not stop the caller, who
 * learns of it from the pending exception and the recorded error.
 */
#include "beatport-addon/js/workers/argument_reader.h"

namespace bridge {
namespace {

constexpr const char* kFunction = "BeatportAsyncWorker::GetArgument";

// The separator follows every value, so {1, 2} gives "1, 2, ".
std::string listed(const std::vector<std::int64_t>& values) {
  std::string text;
  for (const std::int64_t value : values) text += std::to_string(value) + ", ";
  return text;
}

}  // namespace

// The log is held by reference and the arguments are handles of the running JavaScript call, so
// the reader must not outlive either.
ArgumentReader::ArgumentReader(Napi::Env env, std::vector<Napi::Value> arguments, BridgeLog& log, ErrorSink setError)
    : env_(env), arguments_(std::move(arguments)), log_(log), setError_(std::move(setError)) {}

void ArgumentReader::logValue(std::size_t index, const std::string& value, bool isDefault) {
  log_.write(1, kFunction, "GetArgument[" + std::to_string(index) + "] = " + value + (isDefault ? " (default)" : ""));
}

// The exception is set pending instead of thrown in C++, so control returns to the reader. The
// ending brings its own leading space: index 2 can give "Argument 2 is missing or not a string".
void ArgumentReader::missing(std::size_t index, const char* ending) {
  log_.write(2, kFunction, "GetArgument[" + std::to_string(index) + "] is missing or of incorrect type");
  const std::string text = "Argument " + std::to_string(index) + ending;
  Napi::TypeError::New(env_, text).ThrowAsJavaScriptException();
  setError_(text);
}

// A number beyond 32 bits does not give the fallback: Node-API keeps its low 32 bits, so
// 4294967297 reads as 1. NaN reads as 0, and 2.9 as 2.
std::int32_t ArgumentReader::int32(std::size_t index, std::int32_t fallback) {
  if (present(index) && arguments_[index].IsNumber()) {
    const std::int32_t value = arguments_[index].As<Napi::Number>().Int32Value();
    logValue(index, std::to_string(value), false);
    return value;
  }
  logValue(index, std::to_string(fallback), true);
  return fallback;
}

std::int32_t ArgumentReader::int32(std::size_t index) {
  if (!present(index) || !arguments_[index].IsNumber()) missing(index, " is missing or of incorrect type");
  return int32(index, 0);
}

// A JavaScript number holds whole values exactly only up to 2^53, so a larger id may be rounded
// before it gets here.
std::int64_t ArgumentReader::int64(std::size_t index, std::int64_t fallback) {
  if (present(index) && arguments_[index].IsNumber()) {
    const std::int64_t value = arguments_[index].As<Napi::Number>().Int64Value();
    logValue(index, std::to_string(value), false);
    return value;
  }
  logValue(index, std::to_string(fallback), true);
  return fallback;
}

std::int64_t ArgumentReader::int64(std::size_t index) {
  if (!present(index) || !arguments_[index].IsNumber()) missing(index, " is missing or not a number");
  return int64(index, 0);
}

// Nothing is converted: 1 or "true" gives the fallback.
bool ArgumentReader::boolean(std::size_t index, bool fallback) {
  if (present(index) && arguments_[index].IsBoolean()) {
    const bool value = arguments_[index].As<Napi::Boolean>().Value();
    logValue(index, value ? "1" : "0", false);
    return value;
  }
  logValue(index, fallback ? "1" : "0", true);
  return fallback;
}

// The value must already be a string, since As casts and does not convert. std::string carries its
// own length, so a NUL survives Utf8Value and find can see it.
std::string folderPathValue(Napi::Env env, const Napi::Value& value) {
  std::string path = value.As<Napi::String>().Utf8Value();
  if (path.find('\0') != std::string::npos) throw Napi::TypeError::New(env, "Folder path must not contain a NUL character");
  return path;
}

// An empty string counts as given and is returned instead of the fallback.
std::string ArgumentReader::string(std::size_t index, const std::string& fallback) {
  if (present(index) && arguments_[index].IsString()) {
    std::string value = arguments_[index].As<Napi::String>().Utf8Value();
    logValue(index, value, false);
    return value;
  }
  logValue(index, fallback, true);
  return fallback;
}

std::string ArgumentReader::string(std::size_t index) {
  if (!present(index) || !arguments_[index].IsString()) missing(index, " is missing or not a string");
  return string(index, std::string());
}

// An empty array is returned as it is; only an absent argument or one that is no array gives the
// fallback.
std::vector<std::int64_t> ArgumentReader::int64Array(std::size_t index, const std::vector<std::int64_t>& fallback) {
  if (present(index) && arguments_[index].IsArray()) {
    const Napi::Array array = arguments_[index].As<Napi::Array>();
    std::vector<std::int64_t> values;
    const std::uint32_t length = array.Length();
    values.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
      const Napi::Value element = array.Get(i);
      if (!element.IsNumber()) throw Napi::TypeError::New(env_, "Array elements must be numbers");
      values.push_back(element.As<Napi::Number>().Int64Value());
    }
    logValue(index, listed(values), false);
    return values;
  }
  logValue(index, listed(fallback), true);
  return fallback;
}

// Checks the elements before reading them, so that [1, "2"] also goes through missing and leaves
// its error pending. The scan ends at the first element that is no number; an empty array passes.
std::vector<std::int64_t> ArgumentReader::int64Array(std::size_t index) {
  bool allNumbers = present(index) && arguments_[index].IsArray();
  if (allNumbers) {
    const Napi::Array array = arguments_[index].As<Napi::Array>();
    for (std::uint32_t i = 0; allNumbers && i < array.Length(); ++i) allNumbers = array.Get(i).IsNumber();
  }
  if (!allNumbers) missing(index, " is missing or not an array");
  return int64Array(index, {});
}

// Other values are dropped, not converted: { a: "x", b: 2 } gives only a. An absent argument or
// null gives an empty map, with no log line and no error.
std::map<std::string, std::string> ArgumentReader::stringProperties(std::size_t index) {
  std::map<std::string, std::string> properties;
  if (!present(index) || !(arguments_[index].IsObject() || arguments_[index].IsFunction())) return properties;
  const Napi::Object object = arguments_[index].As<Napi::Object>();
  const Napi::Array names = object.GetPropertyNames();
  for (std::uint32_t i = 0; i < names.Length(); ++i) {
    const Napi::Value name = names.Get(i);
    if (!name.IsString()) continue;
    const Napi::Value value = object.Get(name);
    if (value.IsString()) properties.emplace(name.As<Napi::String>().Utf8Value(), value.As<Napi::String>().Utf8Value());
  }
  return properties;
}

}  // namespace bridge
