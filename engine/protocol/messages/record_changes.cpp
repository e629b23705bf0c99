/*
 * Converts the JSON lists of upserts and removes into the project model's change set, and compares
 * two such sets. Both lists are checked before any element is read, and then keys and bodies are
 * moved out.
 */
#include "engine/protocol/messages/record_changes.h"

#include <algorithm>
#include <utility>

#include "engine/protocol/schema/message_schemas.h"
#include "engine/protocol/schema/schema_path.h"

namespace tessaro::audio_engine::host {

RecordChanges recordChangesFromJson(nlohmann::json upserts, nlohmann::json removes) {
  upsertListCheck()(upserts, SchemaPath("upserts"));
  removeListCheck()(removes, SchemaPath("removes"));
  RecordChanges changes;
  changes.upserts.reserve(upserts.size());
  for (auto& element : upserts) {
    // Upserts stay one to one with the elements, duplicates included, because parseRecordMessage
    // matches its cut bodies to them by index. It fills the empty recordText afterwards.
    changes.upserts.push_back(RecordUpsert{tableFromJson(element["table"]),
                                           std::move(element["key"].get_ref<std::string&>()),
                                           std::move(element["record"]), std::string()});
  }
  changes.removes.reserve(removes.size());
  for (auto& element : removes) {
    changes.removes.push_back(
        RecordRemove{tableFromJson(element["table"]), std::move(element["key"].get_ref<std::string&>())});
  }
  return changes;
}

// Order and length count. A body held as the text "{}" differs from the same body parsed, since
// record and recordText are compared separately.
bool sameRecordChanges(const RecordChanges& a, const RecordChanges& b) {
  const auto sameUpsert = [](const RecordUpsert& x, const RecordUpsert& y) {
    return x.table == y.table && x.key == y.key && x.record == y.record && x.recordText == y.recordText;
  };
  const auto sameRemove = [](const RecordRemove& x, const RecordRemove& y) {
    return x.table == y.table && x.key == y.key;
  };
  return std::equal(a.upserts.begin(), a.upserts.end(), b.upserts.begin(), b.upserts.end(), sameUpsert) &&
         std::equal(a.removes.begin(), a.removes.end(), b.removes.begin(), b.removes.end(), sameRemove);
}

model::Table tableFromJson(const nlohmann::json& name) {
  // An unknown name would become Table::project, so names need checking beforehand.
  return model::tableFromName(name.get_ref<const std::string&>()).value_or(model::Table::project);
}

}  // namespace tessaro::audio_engine::host
