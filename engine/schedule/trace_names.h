#pragma once
// The names under which the engine labels its trace scopes for sources, stretch conversations,
// premixes, effect lanes and stems.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::schedule {

// "audio:" + the audio record's key.
std::string audioName(std::string_view audioKey);
// "conversation:" + n.
std::string conversationName(std::uint64_t n);
// "premix:" + n.
std::string premixName(std::uint64_t n);
// "lane:" + the signed lane number.
std::string laneName(std::int32_t lane);
// "master".
std::string masterLaneName();
// "stem:" + key + "/" + the signed number.
std::string stemName(std::string_view key, std::int32_t number);

}  // namespace tessaro::audio_engine::schedule
