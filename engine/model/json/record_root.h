#pragma once
// The root of one record's reading: its path piece (table name, "/" and key, or the table name
// alone for the project record) and the context over the record's object on either path.
#include <string>
#include <string_view>

#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"
#include "engine/model/json/record_diagnostics.h"

namespace tessaro::audio_engine::model {

class RecordRoot {
public:
  RecordRoot(std::string_view table, std::string_view key) : piece_(table) {
    piece_ += '/';
    piece_ += key;
    path_.piece = piece_;
  }

  explicit RecordRoot(std::string_view table) : piece_(table) { path_.piece = piece_; }

  RecordRoot(const RecordRoot&) = delete;
  RecordRoot& operator=(const RecordRoot&) = delete;

  const FieldPath& path() const { return path_; }

  JsonFields fields(const nlohmann::json& record, RecordDiagnostics& diagnostics) const {
    return JsonFields(&record, path_, diagnostics.texts);
  }

  DomFields fields(simdjson::dom::element record, RecordDiagnostics& diagnostics) const {
    return DomFields(DomValue{record, true}, path_, diagnostics.texts);
  }

private:
  std::string piece_;
  FieldPath path_;
};

}  // namespace tessaro::audio_engine::model
