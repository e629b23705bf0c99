#pragma once
// Turning the upserts of a change set into typed, shared and booked records.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "engine/model/records/any_record.h"
#include "engine/model/store/change_set.h"
#include "engine/model/store/table.h"

namespace tessaro::audio_engine::model {

struct ReadRecord {
  Table table = Table::project;
  std::string key;
  AnyRecord record;
};

// Reads every upsert in order, releasing each upsert's text and value once its record is read.
// Throws InvalidRecords at the first record that cannot be taken.
std::vector<ReadRecord> readRecords(ChangeSet& changes);

// Reads one record of the table from a parsed value or from the root of a DOM document, shares its
// beats with equal lists in use, and books it.
AnyRecord readRecord(Table table, std::string_view key, const nlohmann::json& source);
AnyRecord readRecord(Table table, std::string_view key, simdjson::dom::element source);

}  // namespace tessaro::audio_engine::model
