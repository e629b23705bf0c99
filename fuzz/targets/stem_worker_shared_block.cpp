// The shared-block member of the stem worker's "process" request: the first byte picks the model
// type, the rest is the "shm" object's JSON text. An accepted block holds the model's whole output:
// at least channels x stems x frames x 4 bytes, with at least one frame, and its size is the
// number the request gave (never a negative one wrapped around).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stems/worker/protocol.h"
#include "stems/worker/request_error.h"

using namespace tessaro::stems_worker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto type = static_cast<tessaro::separation::ModelType>(data[0] % 4);
  Json shm;
  try {
    shm = Json::parse(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
  } catch (const Json::exception&) {
    // A number beyond a double's range is the library's out_of_range, not a parse_error.
    return 0;
  }
  try {
    const SharedBlock block = parseSharedBlock(Json{{"shm", shm}}, type);
    const unsigned __int128 need = static_cast<unsigned __int128>(outputChannelsOf(type)) *
                                   outputStemsOf(type).size() * 4 * static_cast<unsigned __int128>(block.frames);
    if (block.frames < 1 || need > block.size) std::abort();
    const auto given = shm.find("size");
    if (given != shm.end() && given->is_number_integer() && !given->is_number_unsigned() &&
        given->get<std::int64_t>() < 0) {
      std::abort();
    }
  } catch (const RequestError& error) {
    if (error.code() != "BAD_REQUEST") std::abort();
  } catch (const Json::type_error&) {
  }
  return 0;
}
