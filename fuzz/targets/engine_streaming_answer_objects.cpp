// The application's answer objects to stream requests, as the add-on's streamingAnswer reads them,
// through the test entry that stands a JSON value in for the JavaScript object: properties are read
// in the answer kind's order with JavaScript's conversions, and every answer reaches the stream
// bridge or is refused with the unknown-type text; nothing else may escape.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/host/streaming/streaming_answer.h"
#include "engine/streaming/bridge/stream_bridge.h"

using nlohmann::json;
using tessaro::audio_engine::host::StreamingAnswerReader;
using tessaro::audio_engine::host::UnknownStreamingAnswer;
using tessaro::audio_engine::streaming::BridgeRequest;
using tessaro::audio_engine::streaming::StreamBridge;

namespace {

// A string value stands for an ArrayBuffer of its bytes; {"view": text, "offset": n, "length": n}
// for a typed array viewing part of such a buffer; anything else gives no bytes.
class JsonAnswer : public StreamingAnswerReader {
 public:
  explicit JsonAnswer(const json& object) : object_(object) {}

  std::string stringOf(const char* name) override {
    const json* value = find(name);
    if (value == nullptr) return "undefined";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_null()) return "null";
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    if (value->is_object()) return "[object Object]";
    return value->dump();
  }
  std::optional<std::string> textOf(const char* name) override {
    const json* value = find(name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  }
  std::optional<double> numberOf(const char* name) override {
    const json* value = find(name);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
  }
  bool truthy(const char* name) override {
    const json* value = find(name);
    if (value == nullptr || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) {
      const double number = value->get<double>();
      return number != 0 && !std::isnan(number);
    }
    if (value->is_string()) return !value->get_ref<const std::string&>().empty();
    return true;
  }
  Bytes bytesOf(const char* name) override {
    const json* value = find(name);
    if (value == nullptr) return {};
    if (value->is_string()) {
      buffer_ = value->get<std::string>();
      return {buffer_.data(), buffer_.size()};
    }
    if (value->is_object() && value->contains("view") && (*value)["view"].is_string()) {
      buffer_ = (*value)["view"].get<std::string>();
      const std::size_t offset = std::min<std::size_t>(count(*value, "offset"), buffer_.size());
      const std::size_t length = std::min<std::size_t>(count(*value, "length"), buffer_.size() - offset);
      return {buffer_.data() + offset, length};
    }
    return {};
  }

 private:
  static std::uint64_t count(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
  }
  const json* find(const char* name) const {
    if (!object_.is_object()) return nullptr;
    const auto found = object_.find(name);
    return found == object_.end() ? nullptr : &*found;
  }

  const json& object_;
  std::string buffer_;
};

StreamBridge& bridge() {
  static const auto made = std::make_shared<StreamBridge>([](const BridgeRequest&) {}, 0.001);
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json object = json::parse(data, data + size, nullptr, false);
  if (object.is_discarded()) return 0;
  JsonAnswer answer(object);
  try {
    tessaro::audio_engine::host::applyStreamingAnswer(answer, bridge());
  } catch (const UnknownStreamingAnswer& error) {
    if (std::string(error.what()).rfind("streamingAnswer: unknown type ", 0) != 0) std::abort();
  }
  return 0;
}
