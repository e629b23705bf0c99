// Request lines of the stem worker through its own readers: the strict one-value-per-line parse,
// then the members every command and every job reads. Only the parse error, RequestError and the
// JSON library's type error may leave them; an accepted line must survive its own compact text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stems/worker/protocol.h"
#include "stems/worker/request_error.h"

using namespace tessaro::stems_worker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  Json request;
  try {
    request = parseRequestLine(line);
  } catch (const Json::exception&) {
    // A number beyond a double's range is the library's out_of_range, not a parse_error; the
    // worker answers both as "Invalid JSON".
    return 0;
  }
  const std::string text = serialize(request);
  try {
    if (parseRequestLine(text) != request && text.find("\xEF\xBF\xBD") == std::string::npos) std::abort();
  } catch (const Json::parse_error&) {
    std::abort();
  }
  if (!request.is_object()) return 0;
  try {
    requireString(request, "cmd");
    const auto type = parseModelType(request);
    requireString(request, "path");
    parseDevice(request);
    const SharedBlock block = parseSharedBlock(request, type);
    const unsigned __int128 need = static_cast<unsigned __int128>(outputChannelsOf(type)) *
                                   outputStemsOf(type).size() * 4 * static_cast<unsigned __int128>(block.frames);
    if (block.frames < 1 || need > block.size) std::abort();
  } catch (const RequestError&) {
  } catch (const Json::type_error&) {
  }
  return 0;
}
