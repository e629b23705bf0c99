// The engine message reader on any text: the product's entry (parseMessage), its record path alone
// and the whole parse alone. Where both paths accept a text they must give the same message, and
// where the record path refuses one the whole parse must refuse it too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/protocol/bad_message.h"
#include "engine/protocol/messages/message_from_json.h"
#include "engine/protocol/messages/message_reader.h"
#include "engine/protocol/events/message_writer.h"

namespace host = tessaro::audio_engine::host;
using nlohmann::json;

namespace {

struct Outcome {
  std::optional<host::Message> message;
  bool refused = false;
};

Outcome viaRecordPath(std::string_view text) {
  Outcome outcome;
  try {
    outcome.message = host::parseRecordMessage(text);
  } catch (const host::BadMessage&) {
    outcome.refused = true;
  }
  return outcome;
}

Outcome viaWholeParse(std::string_view text) {
  Outcome outcome;
  try {
    outcome.message = host::messageFromJson(json::parse(text, nullptr, true, false));
  } catch (const json::exception&) {
    outcome.refused = true;
  } catch (const host::BadMessage&) {
    outcome.refused = true;
  }
  return outcome;
}

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "record path and whole parse disagree: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    host::parseMessage(text);
  } catch (const host::BadMessage&) {
  }

  const Outcome record = viaRecordPath(text);
  if (!record.message && !record.refused) return 0;  // the record path declined the text
  const Outcome whole = viaWholeParse(text);
  if (record.refused && whole.message) disagree("only the record path refuses");
  // Record bodies are checked by the project model, after the reader: the record path takes a
  // message whose bodies the whole parse refuses, so only messages both take are compared (as
  // written back, which parses the cut-out bodies).
  if (record.message && whole.message &&
      host::messageToJson(*record.message) != host::messageToJson(*whole.message)) {
    disagree("different messages");
  }
  return 0;
}
