#pragma once
// Reads one JSON text on both paths: as a parsed nlohmann-json value and as raw text walked in a
// simdjson DOM document. Reader tests run every case through both and require equal records.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace tessaro::audio_engine::model::testing {

template <class Record>
struct BothPaths {
  Record value;
  Record text;
};

// `read` takes either a const nlohmann::json& or a simdjson::dom::element.
template <class Read>
auto readBothPaths(const std::string& json, Read read) {
  using Record = decltype(read(nlohmann::json()));
  BothPaths<Record> result{read(nlohmann::json::parse(json)), Record{}};
  simdjson::dom::parser parser;
  result.text = read(parser.parse(json).value());
  return result;
}

// One row of a reader's table of cases: the record text, the problem texts it must give (in order)
// and further expectations on the record.
template <class Record>
struct ReaderCase {
  std::string name;
  std::string json;
  std::vector<std::string> texts;
  std::function<void(const Record&)> expect;

  friend void PrintTo(const ReaderCase& row, std::ostream* out) { *out << row.name; }
};

// Both paths must give equal records, the expected texts and whatever `expect` checks.
template <class Record, class Read>
void checkBothPaths(const ReaderCase<Record>& row, Read read) {
  const auto both = readBothPaths(row.json, read);
  EXPECT_TRUE(both.value == both.text) << "the value path and the text path read different records";
  EXPECT_EQ(both.value.diagnostics.texts, row.texts) << "value path";
  EXPECT_EQ(both.text.diagnostics.texts, row.texts) << "text path";
  if (row.expect) {
    {
      SCOPED_TRACE("value path");
      row.expect(both.value);
    }
    {
      SCOPED_TRACE("text path");
      row.expect(both.text);
    }
  }
}

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

}  // namespace tessaro::audio_engine::model::testing
