/*
 * Replays recorded equation texts and checks that the interpreter ends with the same members and
 * random state. The rows come from a tab-separated text file, and each runs in a fresh fixture
 * with fixed values for x, y, z and w. Numbers are compared by bit pattern, so rounding and the
 * sign of zero count. A row fails if its random state, its number of members or one of its values
 * differs.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/video/presets/tests/equation_fixture.h"
#include "testing/paths/test_folders.h"

namespace bc = tessaro::audio_engine::video::bc;

namespace {

struct OracleRow {
  std::string text;
  std::uint32_t stateBefore = 0;
  std::uint32_t stateAfter = 0;
  std::map<std::string, std::uint64_t> members;
};

std::vector<OracleRow> readOracle() {
  // A file that can't be opened gives no rows, and the minimum row count in the test turns that
  // into a failure.
  std::ifstream file(test_folders::source() / "engine/video/presets/tests/equation_oracle.txt");
  std::vector<OracleRow> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    OracleRow row;
    std::string before, after, members;
    std::getline(fields, row.text, '\t');
    std::getline(fields, before, '\t');
    std::getline(fields, after, '\t');
    std::getline(fields, members, '\t');
    row.stateBefore = static_cast<std::uint32_t>(std::stoul(before));
    row.stateAfter = static_cast<std::uint32_t>(std::stoul(after));
    std::istringstream list(members);
    std::string member;
    while (std::getline(list, member, ',')) {
      const auto equals = member.find('=');
      // Values are the hexadecimal bits of a double, so x=3ff0000000000000 stores 1.0 under x with
      // no decimal rounding.
      row.members[member.substr(0, equals)] = std::stoull(member.substr(equals + 1), nullptr, 16);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A NaN matches any other NaN, whatever its payload; other values must agree bit for bit, so -0
// differs from +0.
bool sameNumber(double actual, std::uint64_t expectedBits) {
  const double expected = std::bit_cast<double>(expectedBits);
  if (std::isnan(expected)) return std::isnan(actual);
  return std::bit_cast<std::uint64_t>(actual) == expectedBits;
}

// The JavaScript engine's own results for the same texts (make_equation_oracle.js).
TEST(VisualizerEquationOracle, RunsGiveTheJavaScriptEnginesResults) {
  const auto rows = readOracle();
  ASSERT_GE(rows.size(), 3000u);
  int mismatches = 0;
  for (const auto& row : rows) {
    bc::testing::EquationFixture fixture;
    fixture.object.megabuf = std::make_shared<bc::MegaBuf>();
    fixture.object.gmegabuf = std::make_shared<bc::MegaBuf>();
    for (const auto& [name, value] : {std::pair{"x", 0.3}, {"y", -1.7}, {"z", 2.5}, {"w", 0.0}})
      fixture.set(name, value);
    std::uint32_t state = row.stateBefore;
    fixture.context.randomState = &state;
    fixture.run(row.text);
    std::map<std::string, double> members;
    for (const auto slot : bc::setSlots(fixture.object)) {
      members[fixture.table.names()[static_cast<std::size_t>(slot)]] = fixture.object.get(slot);
    }
    // The size comparison catches members that the run set but the oracle lacks, because the loop
    // below looks up just the expected names.
    bool same = state == row.stateAfter && members.size() == row.members.size();
    for (const auto& [name, bits] : row.members) {
      const auto found = members.find(name);
      same = same && found != members.end() && sameNumber(found->second, bits);
    }
    // Details stop after ten rows, while mismatches goes on counting for the final check.
    if (!same && ++mismatches <= 10) {
      std::ostringstream actual;
      for (const auto& [name, value] : members) actual << name << "=" << value << " ";
      ADD_FAILURE() << row.text << "\n  state " << state << " (expected " << row.stateAfter << ")\n  members "
                    << actual.str();
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
