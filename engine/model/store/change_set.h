#pragma once
// An edit of the record tables: records to insert or replace and records to delete, in message order.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/store/table.h"

namespace tessaro::audio_engine::model {

struct RecordUpsert {
  Table table = Table::project;
  std::string key;
  // Used only when recordText is empty.
  nlohmann::json record;
  // The record's JSON text exactly as it stood in the message, when the message was scanned
  // without building values; empty otherwise.
  std::string recordText;
};

struct RecordRemove {
  Table table = Table::project;
  std::string key;
};

struct ChangeSet {
  std::vector<RecordUpsert> upserts;
  std::vector<RecordRemove> removes;
};

}  // namespace tessaro::audio_engine::model
