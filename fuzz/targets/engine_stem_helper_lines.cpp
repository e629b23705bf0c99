// Lines of the stem worker's standard output as the engine's supervisor reads them: the line's
// kind and request id, the log line of what is no protocol and of the "unloaded" notice, and what a
// reply or a greeting says. Nothing may throw; an id names a request (1 or more); a failed reply
// always has a code; a logged line is cut to its 200 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/stems/service/helper/helper_line.h"

using namespace tessaro::audio_engine::stems;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const HelperLine read = readHelperLine(line);
  if (read.id && *read.id < 1) std::abort();
  switch (read.kind) {
    case HelperLine::Kind::notProtocol: {
      constexpr std::string_view prefix = "[tso-stems supervisor] not a protocol line: ";
      if (!read.logLine.starts_with(prefix) || read.logLine.size() > prefix.size() + 200) std::abort();
      return 0;
    }
    case HelperLine::Kind::ignored:
      if (read.id) std::abort();
      return 0;
    case HelperLine::Kind::unloaded:
      if (read.id || !read.logLine.starts_with("[tso-stems] unloaded ")) std::abort();
      return 0;
    case HelperLine::Kind::event:
    case HelperLine::Kind::reply: break;
  }
  if (!read.object.is_object()) std::abort();
  const HelperProcess::Reply reply = readReply(read.object);
  if (reply.ok != reply.code.empty()) std::abort();
  if (reply.ok && reply.result.is_null() && read.object.find("result") == read.object.end()) std::abort();
  helloProtocol(reply.result);
  return 0;
}
