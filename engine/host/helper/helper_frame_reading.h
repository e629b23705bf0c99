#pragma once
// What the session makes of one frame the export helper writes during a render: a refusal of the
// project, a frame of another render to drop, video progress, a block, the final message or any
// other frame of the render.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/export/helper/long_strings_cut.h"
#include "engine/video/export/driver/export_progress.h"

namespace tessaro::audio_engine::host {

struct HelperFrameReading {
  enum class Kind { drop, refusal, video, block, final, other };
  // The longest string of a frame, in bytes as the helper wrote them: an error text that no
  // application could show is cut after them.
  static constexpr std::size_t kLongestText = kLongestHelperText;

  Kind kind = Kind::drop;
  std::string refusal;  // refusal: the helper's words ("refused" when it gave none)
  std::int64_t seq = 0;  // block
  std::string status;    // final: the result's status; "failed" for an error
  nlohmann::json frame;  // the parsed frame, for a final one and video progress
  // The text as it was read, when that is not as it was written: strings longer than kLongestText
  // cut, and what the parser refuses replaced (bytes that are not UTF-8 and escapes of lone
  // surrogates by U+FFFD, raw control characters by their escapes). The frame goes on in these words.
  std::optional<std::string> replacedText;
};

// Never throws: a text that is not a JSON object, even with its unreadable text replaced, is dropped.
HelperFrameReading readHelperFrame(const std::string& written, const std::string& renderId);

// A videoProgress frame's final statistics of the helper's video; what is absent or of another type
// reads as empty, 0 or false.
struct HelperVideoProgress {
  std::string id;
  video::ExportProgress statistics;
  bool ok = false;
};

HelperVideoProgress readHelperVideoProgress(const nlohmann::json& frame);

}  // namespace tessaro::audio_engine::host
