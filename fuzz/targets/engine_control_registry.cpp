// The control registry's definition parser on any JSON document.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/model/controls/control_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // With exceptions off, malformed text gives a discarded value, so only well-formed JSON goes on.
  const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  try {
    // The two exceptions caught below count as refusals; one of another type escapes and stops the
    // run.
    tessaro::audio_engine::model::buildControlRegistry(document);
  } catch (const std::invalid_argument&) {
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
