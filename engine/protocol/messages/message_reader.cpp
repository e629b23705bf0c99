#include "engine/protocol/messages/message_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "engine/model/json/document_to_json.h"
#include "engine/protocol/bad_message.h"
#include "engine/protocol/messages/message_from_json.h"
#include "engine/protocol/messages/record_scan.h"

namespace tessaro::audio_engine::host {
namespace {

// A parser that has grown beyond this is dropped after its parse, so that one large project does
// not keep its buffers for the life of the thread.
constexpr std::size_t parserCapacityLimit = 4 * 1024 * 1024;

// The record path's parser takes this many levels of nesting. The whole parse takes no more, so
// that both paths take the same texts and no value that reaches the engine is deep enough for a
// recursive copy or dump of it to run out of stack.
constexpr std::size_t nestingLimit = simdjson::DEFAULT_MAX_DEPTH;

// The longest part of the input that a parse error quotes.
constexpr std::size_t quotedBytesLimit = 100;

// The library's description of a parse error, which quotes the whole token it read (an
// unterminated string or number can be the rest of the text), with that quote cut to
// quotedBytesLimit bytes, never inside a UTF-8 sequence, and "..." after it.
std::string boundedDescription(std::string description, const std::string& token) {
  if (token.size() <= quotedBytesLimit) return description;
  for (const std::string_view before : {"last read: '", "parsing '"}) {
    const std::size_t found = description.find(before);
    if (found == std::string::npos) continue;
    const std::size_t start = found + before.size();
    if (description.compare(start, token.size(), token) != 0) continue;
    std::size_t cut = quotedBytesLimit;
    while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
    return description.substr(0, start) + token.substr(0, cut) + "..." + description.substr(start + token.size());
  }
  return description;
}

// The JSON library's own document builder, stopped at the first object or array that would nest
// deeper than nestingLimit; a parse error stops it too, its description kept.
class NestingLimitedBuilder {
 public:
  using json = nlohmann::json;

  explicit NestingLimitedBuilder(json& result) : builder_(result) {}

  bool tooDeep() const { return tooDeep_; }
  const std::optional<std::string>& failure() const { return failure_; }

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) { return builder_.number_float(value, text); }
  bool string(json::string_t& value) { return builder_.string(value); }
  bool binary(json::binary_t& value) { return builder_.binary(value); }
  bool key(json::string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  // Also a number beyond the range of a double, which is as malformed as any other text.
  template <typename Exception>
  bool parse_error(std::size_t, const std::string& token, const Exception& error) {
    failure_ = boundedDescription(error.what(), token);
    return false;
  }

 private:
  bool enter() {
    tooDeep_ = ++depth_ > nestingLimit;
    return !tooDeep_;
  }

  nlohmann::detail::json_sax_dom_parser<json> builder_;
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
  std::optional<std::string> failure_;
};

simdjson::dom::parser& documentParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// The text with every cut range replaced by "{}", with the parser's padding already reserved.
std::string remainderText(std::string_view text, const std::vector<RecordScan::Range>& cuts) {
  std::size_t cutBytes = 0;
  for (const auto& cut : cuts) cutBytes += cut.end - cut.start;
  std::string remainder;
  remainder.reserve(text.size() - cutBytes + 2 * cuts.size() + simdjson::SIMDJSON_PADDING);
  std::size_t copied = 0;
  for (const auto& cut : cuts) {
    remainder.append(text.substr(copied, cut.start - copied));
    remainder.append("{}");
    copied = cut.end;
  }
  remainder.append(text.substr(copied));
  return remainder;
}

RecordChanges* recordChangesOf(Message& message) {
  if (auto* load = std::get_if<LoadProject>(&message)) return &load->records;
  if (auto* apply = std::get_if<ApplyRecords>(&message)) return &apply->records;
  return nullptr;
}

}  // namespace

std::optional<Message> parseRecordMessage(std::string_view text) {
  const RecordScan scan(text.data(), text.size());
  RecordScan::TopLevel top;
  // Bytes after the message (a NUL byte included) are for the whole parse to refuse.
  if (scan.scanMessage(scan.skipWhiteSpace(0), top) != RecordScan::Outcome::walked ||
      scan.skipWhiteSpace(top.end) != text.size()) {
    return std::nullopt;
  }
  const bool load = top.type == "\"loadProject\"";
  if (!load && top.type != "\"applyRecords\"") return std::nullopt;

  std::size_t upserts = load ? RecordScan::none : top.upserts;
  if (load && top.records != RecordScan::none &&
      scan.scanRecords(top.records, upserts) == RecordScan::Outcome::ambiguous) {
    return std::nullopt;
  }
  std::vector<RecordScan::UpsertEntry> entries;
  std::vector<RecordScan::Range> cuts;
  if (upserts != RecordScan::none && scan.scanUpserts(upserts, entries, cuts) == RecordScan::Outcome::ambiguous) {
    return std::nullopt;
  }

  const std::string remainder = remainderText(text, cuts);
  simdjson::dom::parser& parser = documentParser();
  const bool padded = remainder.capacity() - remainder.size() >= simdjson::SIMDJSON_PADDING;
  simdjson::dom::element root;
  const bool parsed = !parser.parse(remainder.data(), remainder.size(), !padded).get(root) &&
                      root.type() == simdjson::dom::element_type::OBJECT;
  nlohmann::json value = parsed ? model::documentToJson(root) : nlohmann::json();
  if (parser.capacity() > parserCapacityLimit) parser = simdjson::dom::parser();
  if (!parsed) return std::nullopt;

  Message message = messageFromJson(std::move(value));
  RecordChanges* changes = recordChangesOf(message);
  for (std::size_t index = 0; index < changes->upserts.size() && index < entries.size(); ++index) {
    const RecordScan::UpsertEntry& entry = entries[index];
    if (!entry.cut) continue;
    RecordUpsert& upsert = changes->upserts[index];
    upsert.recordText.assign(text.substr(entry.body.start, entry.body.end - entry.body.start));
    upsert.record = nullptr;
  }
  return message;
}

Message parseMessage(std::string_view text) {
  if (auto message = parseRecordMessage(text)) return std::move(*message);
  // The JSON library takes a NUL byte for the end of the text, so that "{...}\0garbage" would pass;
  // JSON never holds one, not even inside a string.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw BadMessage("message: not JSON (a NUL byte at offset " + std::to_string(nul) + ")");
  }
  nlohmann::json value;
  NestingLimitedBuilder builder(value);
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
  if (builder.failure()) throw BadMessage("message: not JSON (" + *builder.failure() + ")");
  if (builder.tooDeep()) {
    throw BadMessage("message: not JSON (nested deeper than " + std::to_string(nestingLimit) + " levels)");
  }
  return messageFromJson(std::move(value));
}

}  // namespace tessaro::audio_engine::host
