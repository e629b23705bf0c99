/*
 * Turns the upserts of a change set into immutable, booked records. readUpsert parses an upsert's
 * text with simdjson or nlohmann, or takes a value that is already parsed, checks that it is an
 * object with a valid key and passes it to the read template, which picks the table's reader and
 * books the result. An invalid upsert throws InvalidRecords, so the caller of readRecords gets all
 * records or none.
 */
#include "engine/model/record_reader.h"

#include "engine/core/memory_account.h"
#include "engine/model/beat_cache.h"
#include "engine/model/invalid_records.h"
#include "engine/model/record_bytes.h"

namespace tessaro::audio_engine::model {
namespace {

// Longer texts are parsed into a value instead of a DOM document.
constexpr std::size_t largestDomText = 1048576;

// The size is taken first, because the record's contents are gone once it has been moved into the
// shared object.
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
      // Must happen before booking: afterwards the record is const and its beats can no longer be
      // replaced by the shared list.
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

// One parser per thread keeps its buffers between texts. A parsed element refers to the parser's
// memory, so a record must be read in full before the same thread parses again.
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

// Nesting deeper than the DOM parser takes is refused here too, so that both parsers take the same
// texts and no reader recurses through an unbounded depth.
nlohmann::json parseValue(const std::string& text) {
  bool tooDeep = false;
  const auto limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens =
        event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
    // The outermost container opens at depth 0, so as many nested levels as DEFAULT_MAX_DEPTH pass
    // and the next one is refused.
    if (opens && static_cast<std::size_t>(depth) >= simdjson::DEFAULT_MAX_DEPTH) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json value = nlohmann::json::parse(text, limitDepth, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  // The callback alone would only leave the refused parts out of the value. A discarded value is
  // no object, so readUpsert rejects the whole text, as it does malformed text.
  return tooDeep ? nlohmann::json(nlohmann::json::value_t::discarded) : value;
}

void checkKey(const RecordUpsert& upsert) {
  if (upsert.key.empty()) throw InvalidRecords(std::string(tableName(upsert.table)) + " record without a key");
  if (upsert.table == Table::project && upsert.key != "project") {
    throw InvalidRecords("the project record must use key \"project\", not \"" + upsert.key + "\"");
  }
}

AnyRecord readUpsert(RecordUpsert& upsert) {
  // A text of 1048576 bytes still goes to simdjson, one byte more does not. Clearing the text
  // afterwards makes the upsert skip the simdjson branch.
  if (upsert.recordText.size() > largestDomText) {
    upsert.record = parseValue(upsert.recordText);
    upsert.recordText.clear();
  }
  if (!upsert.recordText.empty()) {
    const std::string& text = upsert.recordText;
    // simdjson may read up to SIMDJSON_PADDING bytes past the end of its input. Enough spare
    // capacity lets it work on the string itself; otherwise the flag makes it copy the text to a
    // padded buffer.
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
    upsert.record = parseValue(text);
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
    // Frees each parsed value before the next upsert is read. The change set is used up on the
    // way, and a throw leaves the earlier upserts emptied.
    upsert.record = nullptr;
    records.push_back(ReadRecord{upsert.table, std::move(upsert.key), std::move(record)});
  }
  return records;
}

}  // namespace tessaro::audio_engine::model
