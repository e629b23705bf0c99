// Record reading, channel lists and control definitions under a decimal-comma process locale: what
// counts as a number must not change.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/model/controls/control_definition.h"
#include "engine/model/controls/control_registry.h"
#include "engine/model/records/project_record.h"
#include "engine/model/store/record_store.h"

namespace tessaro::audio_engine::model {
namespace {

// Switches the whole process to German number formatting. A machine without that locale gets one
// compiled by localedef into a temporary folder (named through LOCPATH).
class DecimalCommaLocale : public ::testing::Test {
protected:
  void SetUp() override {
    if (!select()) {
      const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "tso-decimal-comma-locale";
      if (!std::filesystem::exists(folder / "de_DE.UTF-8" / "LC_NUMERIC")) {
        // Compiled beside the final folder and moved into place, so parallel test processes never
        // see half a locale.
        const std::filesystem::path partial = folder.string() + ".partial-" + std::to_string(std::random_device()());
        std::filesystem::create_directories(partial);
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (partial / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
          std::error_code ignored;
          std::filesystem::rename(partial, folder, ignored);
        }
        std::filesystem::remove_all(partial);
      }
      setenv("LOCPATH", folder.c_str(), 1);
      if (!select()) GTEST_SKIP() << "no decimal-comma locale could be made";
    }
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  }

  void TearDown() override { std::setlocale(LC_ALL, "C"); }

private:
  static bool select() { return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr; }
};

TEST_F(DecimalCommaLocale, ChannelListsReadDecimalPoints) {
  EXPECT_EQ(parseChannelList("2.0,1.5,3,1,5"), (std::vector<std::int32_t>{2, 3, 1, 5}));
}

TEST_F(DecimalCommaLocale, DefinitionsReadDecimalPoints) {
  const ControlDefinition parsed = parseControlDefinition("Float:range>0.00316..1.96,defval>0.5,step>0.25");
  EXPECT_EQ(parsed.rangeMin, 0.00316);
  EXPECT_EQ(parsed.rangeMax, 1.96);
  EXPECT_EQ(parsed.defval, 0.5);
  EXPECT_EQ(parsed.step, 0.25);
}

TEST_F(DecimalCommaLocale, RegistryBuilds) {
  const ControlDefinition& eqLow = controlRegistry().controls.at(1);
  EXPECT_EQ(eqLow.rangeMin, 0.00316);
  EXPECT_EQ(eqLow.rangeMax, 1.96);
  EXPECT_EQ(eqLow.defval, 1.0);
}

TEST_F(DecimalCommaLocale, RecordsReadAlikeOnBothPaths) {
  const std::string json = R"({"bpm": 127.5, "bpmLine": [{"time": 0.25, "value": 1e-3}], "name": 2.5,
                               "sampleRate": 123456789012345678901234.5})";
  RecordStore store;
  ChangeSet changes;
  changes.upserts.push_back({Table::audio, "text", {}, json});
  changes.upserts.push_back({Table::audio, "value", nlohmann::json::parse(json), {}});
  store.apply(std::move(changes));
  for (const char* key : {"text", "value"}) {
    SCOPED_TRACE(key);
    const AudioRecord& record = *store.snapshot()->audio->at(key);
    EXPECT_EQ(record.bpm, 127.5);
    EXPECT_EQ(record.name, "2.5");
    EXPECT_EQ(record.sampleRate, 123456789012345678901234.5);
    ASSERT_EQ(record.bpmLine.size(), 1u);
    EXPECT_EQ(record.bpmLine[0].time, 0.25);
    EXPECT_EQ(record.bpmLine[0].value, 0.001);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::model
