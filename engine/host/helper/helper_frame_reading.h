#pragma once
// What the session makes of one frame the export helper writes during a render: a refusal of the
// project, a frame of another render to drop, video progress, a block, the final message or any
// other frame of the render.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::host {

struct HelperFrameReading {
  enum class Kind { drop, refusal, video, block, final, other };
  Kind kind = Kind::drop;
  std::string refusal;  // refusal: the helper's words ("refused" when it gave none)
  std::int64_t seq = 0;  // block
  std::string status;    // final: the result's status; "failed" for an error
  nlohmann::json frame;  // the parsed frame, for a final one
};

// Never throws: a text that does not parse is a refusal in its own words.
HelperFrameReading readHelperFrame(const std::string& text, const std::string& renderId);

}  // namespace tessaro::audio_engine::host
