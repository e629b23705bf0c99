/*
 * Reads the worker's JSON defensively: a member's type is checked before its value is taken, and a
 * wrong type counts as absent. readHelperLine sorts a raw line into a kind and moves the parsed
 * object out with it; for a reply, readReply then takes that object apart, and helloProtocol reads
 * the number from a greeting's result.
 */
#include "engine/stems/service/helper/helper_line.h"

#include <limits>

namespace tessaro::audio_engine::stems {
namespace {

using nlohmann::json;

constexpr std::size_t kLoggedBytes = 200;

std::optional<std::int64_t> requestId(const json& object) {
  const auto found = object.find("id");
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto id = found->get<std::uint64_t>();
    // Checked while still unsigned, since a value above the int64 maximum would turn negative in
    // the cast.
    if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(id);
  }
  if (found->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so a parsed line gets here only with a
    // negative id, which fails the test.
    const auto id = found->get<std::int64_t>();
    if (id >= 1) return id;
  }
  return std::nullopt;
}

std::string unloadedLine(const json& event) {
  std::string models;
  if (const auto list = event.find("models"); list != event.end() && list->is_array()) {
    for (const json& model : *list) {
      if (!model.is_string()) continue;
      if (!models.empty()) models += ", ";
      models += model.get_ref<const std::string&>();
    }
  }
  std::string reason = "?";
  if (const auto found = event.find("reason"); found != event.end() && found->is_string()) {
    reason = found->get<std::string>();
  }
  // Models "a" and "b" with reason "idle" give "unloaded a, b (idle)"; a missing reason shows as
  // "?".
  return "[tso-stems] unloaded " + models + " (" + reason + ")";
}

}  // namespace

HelperLine readHelperLine(std::string_view line) {
  HelperLine read;
  // The final false turns parse exceptions off: bad input comes back as a discarded value instead.
  json value = json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded()) {
    read.kind = HelperLine::Kind::notProtocol;
    read.logLine = "[tso-stems supervisor] not a protocol line: " + std::string(line.substr(0, kLoggedBytes));
    return read;
  }
  if (!value.is_object()) return read;
  read.id = requestId(value);
  // The presence of "event" decides, whatever its type, so a line that also carries "ok" is still
  // an event and never completes a request.
  if (const auto event = value.find("event"); event != value.end()) {
    if (event->is_string() && event->get_ref<const std::string&>() == "unloaded") {
      read.kind = HelperLine::Kind::unloaded;
      read.logLine = unloadedLine(value);
      // The notice belongs to no request, so an id it happens to carry is dropped.
      read.id.reset();
    } else {
      read.kind = HelperLine::Kind::event;
    }
  } else {
    read.kind = HelperLine::Kind::reply;
  }
  // Moved last, because the id and the log line are read from value above.
  read.object = std::move(value);
  return read;
}

HelperProcess::Reply readReply(json reply) {
  HelperProcess::Reply outcome;
  if (!reply.is_object()) {
    outcome.code = "FAILED";
    return outcome;
  }
  const auto ok = reply.find("ok");
  // Only a JSON true succeeds; 1 or "true" reads as a failure.
  outcome.ok = ok != reply.end() && ok->is_boolean() && ok->get<bool>();
  if (outcome.ok) {
    const auto result = reply.find("result");
    // Only a missing result becomes {}; an explicit null is passed on as null.
    outcome.result = result != reply.end() ? std::move(*result) : json::object();
    return outcome;
  }
  outcome.code = "FAILED";
  const auto error = reply.find("error");
  if (error != reply.end() && error->is_object()) {
    // An empty code reads as none: the service takes an empty code for a job that has not failed.
    if (const auto found = error->find("code"); found != error->end() && found->is_string() &&
                                                !found->get_ref<const std::string&>().empty()) {
      outcome.code = found->get<std::string>();
    }
    if (const auto found = error->find("message"); found != error->end() && found->is_string()) {
      outcome.message = found->get<std::string>();
    }
  }
  return outcome;
}

std::int64_t helloProtocol(const json& result) {
  if (!result.is_object()) return 0;
  const auto found = result.find("protocol");
  if (found == result.end() || !found->is_number_integer()) return 0;
  // is_number_integer holds for unsigned values too, so one too large for int64 is refused before
  // the conversion below could wrap it.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return 0;
  }
  return found->get<std::int64_t>();
}

}  // namespace tessaro::audio_engine::stems
