/*
 * Turns request lines into JSON values and checked members, and replies into single lines of text.
 * The member parsers throw RequestError for what the protocol refuses and let the JSON library's
 * own type errors pass through, so a caller has to catch both. The model type fixes the stem list
 * and channel count, and from these parseSharedBlock derives the bytes a block must hold.
 */
#include "stems/worker/protocol.h"

#include <limits>
#include <string>
#include <type_traits>

#include "stems/separation/device_text.h"
#include "stems/worker/request_error.h"

namespace tessaro::stems_worker {
namespace {

// A member's number as Int. A float beyond Int's range (or not a number) has no such value: the
// library's conversion of it would be undefined, so the request is refused instead; so is a
// negative integer for an unsigned field, which the library would wrap around to a huge size.
template <typename Int>
Int integerMember(const Json& member, const std::string& name) {
  if constexpr (std::is_unsigned_v<Int>) {
    // The library also calls unsigned values integers, so the second test leaves the signed ones,
    // whose sign can then be read as int64.
    if (member.is_number_integer() && !member.is_number_unsigned() && member.get<std::int64_t>() < 0) {
      throw RequestError("BAD_REQUEST", "Field '" + name + "' is out of range");
    }
  }
  if (member.is_number_float()) {
    const double value = member.get<double>();
    // Written as a negated "in range" so that NaN is refused too. The upper bound is strict
    // because the 64-bit maximum rounds up as a double: for int64 it becomes 2^63, which no longer
    // fits.
    if (!(value >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          value < static_cast<double>(std::numeric_limits<Int>::max()))) {
      throw RequestError("BAD_REQUEST", "Field '" + name + "' is out of range");
    }
  }
  // A float in range loses its fraction, 1024.7 becoming 1024; a member that is no number throws
  // here.
  return member.get<Int>();
}

// std::to_string has no 128-bit overload. Digits come out lowest first and are put in front: 305
// grows as "5", "05", "305".
std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

}  // namespace

// The flags make a syntax error throw and refuse comments.
Json parseRequestLine(std::string_view line) { return Json::parse(line.begin(), line.end(), nullptr, true, false); }

// Without indentation the text has no raw line break, as those inside strings are escaped, so one
// value stays one line. Replacing invalid UTF-8 keeps a bad byte in an error message from throwing
// here.
std::string serialize(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json makeReply(const Json& id, Json result) { return Json{{"id", id}, {"ok", true}, {"result", std::move(result)}}; }

Json makeErrorReply(const Json& id, const std::string& code, const std::string& message) {
  return Json{{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

std::string requireString(const Json& object, const std::string& name) {
  if (object.is_object()) {
    const auto member = object.find(name);
    if (member != object.end() && member->is_string()) return member->get<std::string>();
  }
  throw RequestError("BAD_REQUEST", "Missing string field '" + name + "'");
}

separation::ModelType parseModelType(const Json& request) {
  const std::string name = requireString(request, "model");
  const auto type = separation::modelTypeFromName(name);
  if (!type) throw RequestError("BAD_REQUEST", "Unknown model type: " + name);
  return *type;
}

std::string parseDevice(const Json& request) {
  const auto member = request.find("device");
  const std::string device = member == request.end() ? "auto" : member->get<std::string>();
  if (!core::isValidDeviceString(device)) throw RequestError("BAD_REQUEST", "Invalid device: " + device);
  return device;
}

// The order is part of the wire format: a stem's position here is its slot in the shared block,
// and the reply lists the names the same way.
std::vector<std::string> outputStemsOf(separation::ModelType type) {
  if (separation::modelFamilyOf(type) == separation::ModelFamily::Demucs) return {"vocals", "bass", "drums", "other"};
  return {"vocals", "instrumental"};
}

std::int32_t outputChannelsOf(separation::ModelType type) { return type == separation::ModelType::demucsFast ? 1 : 2; }

SharedBlock parseSharedBlock(const Json& request, separation::ModelType type) {
  const auto shm = request.find("shm");
  if (shm == request.end() || !shm->is_object()) throw RequestError("BAD_REQUEST", "Missing object field 'shm'");
  SharedBlock block;
  block.name = requireString(*shm, "name");
  // A missing size or frame count stays 0 and is refused by the check at the end.
  const auto size = shm->find("size");
  if (size != shm->end()) block.size = integerMember<std::uint64_t>(*size, "size");
  const auto frames = shm->find("frames");
  if (frames != shm->end()) block.frames = integerMember<std::int64_t>(*frames, "frames");
  // 128-bit, so that no frame count wraps the need around to something small.
  const unsigned __int128 perFrame = static_cast<unsigned __int128>(outputChannelsOf(type)) * outputStemsOf(type).size() * 4;
  const unsigned __int128 magnitude =
      perFrame * static_cast<unsigned __int128>(block.frames < 0 ? -static_cast<__int128>(block.frames) : block.frames);
  const unsigned __int128 need = block.frames > 0 ? magnitude : 0;
  // A negative count is refused by the first test; its magnitude serves only the message, where -5
  // frames at 32 bytes read "-160 bytes".
  if (block.frames < 1 || static_cast<unsigned __int128>(block.size) < need) {
    throw RequestError("BAD_REQUEST", "Shared memory of " + std::to_string(block.size) + " bytes can't hold " +
                                          std::to_string(block.frames) + " frames of " +
                                          separation::modelTypeName(type) + " output (" +
                                          (block.frames < 0 ? "-" : "") + decimal(magnitude) + " bytes)");
  }
  return block;
}

}  // namespace tessaro::stems_worker
