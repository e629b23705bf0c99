#include "engine/model/store/record_reader.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/memory/memory_account.h"
#include "engine/model/records/beat_cache.h"
#include "engine/model/store/invalid_records.h"
#include "engine/model/store/record_bytes.h"

namespace tessaro::audio_engine::model {
namespace {

// Longer texts are parsed into a value instead of a DOM document.
constexpr std::size_t largestDomText = 1048576;

template <class Record>
std::shared_ptr<const Record> bookRecord(Record&& record) {
  const std::uint64_t bytes = estimatedBytes(record);
  return core::memory::booked(std::make_shared<const Record>(std::move(record)), core::memory::Category::records,
                              bytes, 0);
}

template <class Source>
AnyRecord read(Table table, std::string_view key, const Source& source) {
  switch (table) {
    case Table::project: return bookRecord(readProjectRecord(source));
    case Table::mixData: return bookRecord(readMixDataRecord(key, source));
    case Table::automations: return bookRecord(readAutomationRecord(key, source));
    case Table::trackStructures: {
      StructureRecord record = readStructureRecord(key, source);
      record.beats = internBeats(std::move(record.beats));
      return bookRecord(std::move(record));
    }
    case Table::jingles: return bookRecord(readJingleRecord(key, source));
    case Table::autoEffects:
    case Table::trackEffects: return bookRecord(readEffectRecord(table, key, source));
    case Table::audio: {
      AudioRecord record = readAudioRecord(key, source);
      record.beatData.beats = internBeats(std::move(record.beatData.beats));
      return bookRecord(std::move(record));
    }
  }
  throw InvalidRecords("unknown record table");
}

simdjson::dom::parser& threadParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

std::string label(const RecordUpsert& upsert) {
  std::string text(tableName(upsert.table));
  text += '/';
  text += upsert.key;
  return text;
}

// Builds the parsed value as nlohmann-json's own parser does, but refuses nesting deeper than the
// DOM parser takes, so that both parsers take the same texts and no reader recurses through an
// unbounded depth. (A parse callback would do the same, but its step at every object's end walks
// the enclosing array, which makes a record of many beats parse in quadratic time.) It also keeps
// the member names on the way to the value being read, so that a number beyond the range of a
// double can be named.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(nlohmann::json& result) : builder_(result, /*allow_exceptions=*/false) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(nlohmann::json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(nlohmann::json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(nlohmann::json::number_float_t value, const std::string& text) {
    return builder_.number_float(value, text);
  }
  bool string(std::string& value) { return builder_.string(value); }
  bool binary(nlohmann::json::binary_t& value) { return builder_.binary(value); }
  bool start_object(std::size_t elements) { return open(true) && builder_.start_object(elements); }
  bool key(std::string& value) {
    members_.back() = value;
    return builder_.key(value);
  }
  bool end_object() {
    members_.pop_back();
    return builder_.end_object();
  }
  bool start_array(std::size_t elements) { return open(false) && builder_.start_array(elements); }
  bool end_array() {
    members_.pop_back();
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    // nlohmann-json's error 406: a number whose value lies beyond the range of a double.
    if constexpr (std::is_same_v<Exception, nlohmann::json::out_of_range>) {
      if (error.id == 406) outOfRange_ = token;
    }
    return builder_.parse_error(position, token, error);
  }

  // The number text, when the parse stopped at a number out of range.
  const std::optional<std::string>& outOfRange() const { return outOfRange_; }
  // The member names from the record's object down to the value being read, as in ".beatData.time"
  // (arrays add no name).
  std::string memberPath() const {
    std::string path;
    for (const std::optional<std::string>& member : members_) {
      if (member) path += "." + *member;
    }
    return path;
  }

 private:
  bool open(bool object) {
    if (members_.size() >= simdjson::DEFAULT_MAX_DEPTH) return false;
    members_.push_back(object ? std::optional<std::string>(std::string()) : std::nullopt);
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder_;
  std::vector<std::optional<std::string>> members_;
  std::optional<std::string> outOfRange_;
};

// nlohmann-json's parse without exceptions and without comments; a text that does not parse, or
// nests too deep, gives the discarded value, which is not an object. A number beyond the range of a
// double is refused with a text that names it.
nlohmann::json parseValue(const RecordUpsert& upsert, const std::string& text) {
  nlohmann::json value;
  DepthLimitedBuilder builder(value);
  if (nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                                /*ignore_comments=*/false)) {
    return value;
  }
  if (builder.outOfRange()) {
    throw InvalidRecords(label(upsert) + builder.memberPath() + " is a number out of range: " + *builder.outOfRange());
  }
  return nlohmann::json(nlohmann::json::value_t::discarded);
}

void checkKey(const RecordUpsert& upsert) {
  if (upsert.key.empty()) throw InvalidRecords(std::string(tableName(upsert.table)) + " record without a key");
  if (upsert.table == Table::project && upsert.key != "project") {
    throw InvalidRecords("the project record must use key \"project\", not \"" + upsert.key + "\"");
  }
}

AnyRecord readUpsert(RecordUpsert& upsert) {
  if (upsert.recordText.size() > largestDomText) {
    upsert.record = parseValue(upsert, upsert.recordText);
    upsert.recordText.clear();
  }
  if (!upsert.recordText.empty()) {
    const std::string& text = upsert.recordText;
    const bool needsPadding = text.capacity() - text.size() < simdjson::SIMDJSON_PADDING;
    simdjson::dom::element root;
    const simdjson::error_code error = threadParser().parse(text.data(), text.size(), needsPadding).get(root);
    if (error == simdjson::SUCCESS) {
      if (root.type() != simdjson::dom::element_type::OBJECT) throw InvalidRecords(label(upsert) + " is not a JSON object");
      checkKey(upsert);
      return read(upsert.table, upsert.key, root);
    }
    // This simdjson refuses a whole document over an integer beyond 64 bits, which a parsed value
    // holds as a floating-point number; such a record is read from a parsed value, as the value
    // path would read it. Texts that are no JSON at all fail there too.
    if (error != simdjson::NUMBER_ERROR) throw InvalidRecords(label(upsert) + " is not a JSON object");
    upsert.record = parseValue(upsert, text);
  }
  if (!upsert.record.is_object()) throw InvalidRecords(label(upsert) + " is not a JSON object");
  checkKey(upsert);
  return read(upsert.table, upsert.key, upsert.record);
}

}  // namespace

AnyRecord readRecord(Table table, std::string_view key, const nlohmann::json& source) {
  return read(table, key, source);
}

AnyRecord readRecord(Table table, std::string_view key, simdjson::dom::element source) {
  return read(table, key, source);
}

std::vector<ReadRecord> readRecords(ChangeSet& changes) {
  std::vector<ReadRecord> records;
  records.reserve(changes.upserts.size());
  for (RecordUpsert& upsert : changes.upserts) {
    AnyRecord record = readUpsert(upsert);
    upsert.recordText = std::string();
    upsert.record = nullptr;
    records.push_back(ReadRecord{upsert.table, std::move(upsert.key), std::move(record)});
  }
  return records;
}

}  // namespace tessaro::audio_engine::model
