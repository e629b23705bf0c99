/*
 * Builds trace labels by joining a fixed prefix to a key or a decimal number, with no state
 * between calls.
 */
#include "engine/schedule/trace_names.h"

namespace tessaro::audio_engine::schedule {

std::string audioName(std::string_view audioKey) { return "audio:" + std::string(audioKey); }

std::string conversationName(std::uint64_t n) { return "conversation:" + std::to_string(n); }

std::string premixName(std::uint64_t n) { return "premix:" + std::to_string(n); }

std::string laneName(std::int32_t lane) { return "lane:" + std::to_string(lane); }

std::string masterLaneName() { return "master"; }

// The key goes in unescaped, so it may bring slashes of its own; the number follows the last one.
std::string stemName(std::string_view key, std::int32_t number) {
  return "stem:" + std::string(key) + "/" + std::to_string(number);
}

}  // namespace tessaro::audio_engine::schedule
