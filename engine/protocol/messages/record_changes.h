#pragma once
// The record changes that loadProject and applyRecords carry: upserts and removes of project
// records, in message order. They are the project model's own change set, so that the model reads
// what the reader made without a copy. An upsert's body is either parsed (record) or, when the
// reader cut it out of the message unparsed, its exact text from "{" to "}" (recordText).
#include <nlohmann/json.hpp>

#include "engine/model/store/change_set.h"
#include "engine/model/store/table.h"

namespace tessaro::audio_engine::host {

using RecordUpsert = model::RecordUpsert;
using RecordRemove = model::RecordRemove;
using RecordChanges = model::ChangeSet;

// Checks both lists (paths "upserts" and "removes") and moves each upsert's body into its record.
RecordChanges recordChangesFromJson(nlohmann::json upserts, nlohmann::json removes);

// The table of a record table name that the schema has already accepted.
model::Table tableFromJson(const nlohmann::json& name);

// Equal lists, member by member (a body's text and its value each as they stand).
bool sameRecordChanges(const RecordChanges& a, const RecordChanges& b);

}  // namespace tessaro::audio_engine::host
