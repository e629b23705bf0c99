#pragma once
// The stem solo of each audio key, as the session passes it; the live play's views read it.
#include <map>
#include <string>

namespace tessaro::audio_engine::engine {

using StemSolos = std::map<std::string, std::string>;

}  // namespace tessaro::audio_engine::engine
