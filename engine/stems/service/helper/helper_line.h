#pragma once
// One line of the stem worker's standard output as its supervisor reads it: a reply or an event
// for a request id, the worker's "unloaded" notice, or text that is no protocol line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/stems/service/helper/helper_process.h"

namespace tessaro::audio_engine::stems {

struct HelperLine {
  enum class Kind {
    notProtocol,  // not JSON: logged
    ignored,      // JSON that is no object
    unloaded,     // the worker unloaded models: logged, never progress
    event,        // any other event, progress of the request with its id
    reply,        // the reply to the request with its id
  };
  Kind kind = Kind::ignored;
  // The line's "id" when it is a whole number that can name a request (ids start at 1); none for
  // any other id, which then belongs to no request.
  std::optional<std::int64_t> id;
  nlohmann::json object;  // the event or reply
  std::string logLine;    // what the supervisor logs for notProtocol and unloaded lines
};

// Never throws for the line's content.
HelperLine readHelperLine(std::string_view line);

// What a reply says: "ok" true with its "result" ({} without one), or the error's "code" ("FAILED"
// without one) and "message". Members of the wrong kind count as missing.
HelperProcess::Reply readReply(nlohmann::json reply);

// The "protocol" number of a greeting's result; 0 without a whole number there.
std::int64_t helloProtocol(const nlohmann::json& result);

}  // namespace tessaro::audio_engine::stems
