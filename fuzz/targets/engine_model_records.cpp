// The project model's record readers on any text, for every table, through both field paths: the
// record's exact text (walked in a simdjson document, as the record path of the message reader
// leaves it) and its parsed value (as the whole parse leaves it). Where both accept, the records
// must be equal; where one refuses, so must the other. The first byte picks the table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "engine/model/store/invalid_records.h"
#include "engine/model/store/record_reader.h"

namespace model = tessaro::audio_engine::model;
using nlohmann::json;

namespace {

std::optional<model::AnyRecord> readUpsert(model::RecordUpsert upsert) {
  model::ChangeSet changes;
  changes.upserts.push_back(std::move(upsert));
  try {
    std::vector<model::ReadRecord> records = model::readRecords(changes);
    return std::move(records.at(0).record);
  } catch (const model::InvalidRecords&) {
    return std::nullopt;
  }
}

bool sameRecord(const model::AnyRecord& a, const model::AnyRecord& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& left) {
        const auto& right = std::get<std::decay_t<decltype(left)>>(b);
        return *left == *right;
      },
      a);
}

// The whole parse of a message takes no deeper nesting than the record path's parser.
std::optional<json> parseLikeTheMessageReader(const std::string& text) {
  bool tooDeep = false;
  const auto limitDepth = [&tooDeep](int depth, json::parse_event_t event, json&) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= simdjson::DEFAULT_MAX_DEPTH) tooDeep = true;
    return !tooDeep;
  };
  json value = json::parse(text, limitDepth, false, false);
  if (tooDeep || value.is_discarded()) return std::nullopt;
  return value;
}

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "the two field paths disagree: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto table = static_cast<model::Table>(data[0] % model::tableCount);
  const std::string key = table == model::Table::project ? "project" : "k";
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  model::RecordUpsert viaText{table, key, nullptr, text};
  const std::optional<model::AnyRecord> fromText = readUpsert(std::move(viaText));

  // The JSON library ends any text at a zero byte, so such a text is not the same record on both paths.
  if (text.find('\0') != std::string::npos) return 0;
  std::optional<json> value = parseLikeTheMessageReader(text);
  if (!value) return 0;
  model::RecordUpsert viaValue{table, key, std::move(*value), std::string()};
  const std::optional<model::AnyRecord> fromValue = readUpsert(std::move(viaValue));

  if (fromText.has_value() != fromValue.has_value()) disagree("only one path refuses the record");
  if (fromText && !sameRecord(*fromText, *fromValue)) disagree("different records");
  return 0;
}
