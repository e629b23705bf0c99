/*
 * Pins how one element of the settings array becomes a SettingsRecord. The reader is strict about
 * two things, that the element is an object and that its key is a string; other members are
 * converted as far as possible and otherwise fall back to an empty or zero value. Most tests call
 * the reader directly on a parsed element, while the refusal test goes through a whole document to
 * see the final message. The lenient tests are tables that put one JSON value into a member and
 * compare the conversion.
 */
#include "engine/video/model/reading/settings_record_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "engine/video/model/tests/description_documents.h"

namespace video = tessaro::audio_engine::video;
using description_documents::changed;
using description_documents::kSmallest;
using description_documents::refusal;

namespace {

// The second argument is the element's path for error messages. The tests that use this helper
// pass elements with a valid key, so the path does not show in their results.
video::SettingsRecord read(const char* element) {
  return video::readSettingsRecord(video::Json::parse(element), "settings[0]");
}

TEST(SettingsRecordReader, ARecordWithOnlyItsKeyHasTheDefaults) {
  const video::SettingsRecord record = read(R"({"key": "a"})");
  EXPECT_EQ(record.key, "a");
  // Intensity 1 and blur 7 are the numeric defaults that are not zero, so a record built by
  // zeroing its members would fail here.
  EXPECT_EQ(record.spectrumAnalyzerIntensity, 1.0);
  EXPECT_EQ(record.spectrumAnalyzerBlur, 7.0);
  EXPECT_EQ(record.lucidStyleColor, (std::array<float, 4>{}));
  EXPECT_EQ(record.animationStyle, 0);
  EXPECT_EQ(record.transitionLength, 0.0);
  EXPECT_FALSE(record.showParticles || record.showWavLine || record.trackInformationUppercase ||
               record.videoBassVignette || record.reactOnBeat);
  EXPECT_TRUE(record.background.empty() && record.color.empty() && record.transitionStyle.empty() &&
              record.backgroundVideoLastKnownFilePath.empty());
  // The record's json is written out again from the parsed value: the space after the colon in the
  // input is gone.
  EXPECT_EQ(record.json, R"({"key":"a"})");
}

TEST(SettingsRecordReader, ReadsEveryMemberByName) {
  // Values are chosen to differ from the defaults, so a member that is never read, or is read
  // under a wrong name, keeps its default and fails.
  const video::SettingsRecord record = read(R"({
    "key": "k", "linkMixRecordKey": "t1", "background": "lucid", "lucidStyleId": "acid",
    "lucidStyleColor": [0.25, 0.5, 0.75, 1], "color": "#102030", "backgroundImageKey": "bg",
    "backgroundImageSize": "cover", "gradientColor": "#fff", "gradientBaseColor": "#000",
    "gradientPosition": "top", "backgroundVideoSource": "custom", "backgroundVideoKey": "v",
    "backgroundVideoFileLocationPath": "/v.mp4", "backgroundVideoLastKnownFilePath": "/old.mp4",
    "animationStyle": -1, "animationCycleLength": 8, "spectrumAnalyzerStyle": "bars",
    "spectrumAnalyzerIntensity": 0.5, "spectrumAnalyzerBlur": 0, "showParticles": true,
    "showWavLine": true, "trackInformationPosition": "bottom-left", "trackInformationUppercase": true,
    "transitionStyle": "glitch", "transitionLength": 4, "videoBassVignette": true, "reactOnBeat": true})");
  EXPECT_EQ(record.linkMixRecordKey, "t1");
  EXPECT_EQ(record.background, "lucid");
  EXPECT_EQ(record.lucidStyleId, "acid");
  // Exact comparison works because 0.25, 0.5, 0.75 and 1 have exact float representations.
  EXPECT_EQ(record.lucidStyleColor, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(record.color, "#102030");
  EXPECT_EQ(record.backgroundImageKey, "bg");
  EXPECT_EQ(record.backgroundImageSize, "cover");
  EXPECT_EQ(record.gradientColor, "#fff");
  EXPECT_EQ(record.gradientBaseColor, "#000");
  EXPECT_EQ(record.gradientPosition, "top");
  EXPECT_EQ(record.backgroundVideoSource, "custom");
  EXPECT_EQ(record.backgroundVideoKey, "v");
  EXPECT_EQ(record.backgroundVideoFileLocationPath, "/v.mp4");
  EXPECT_EQ(record.backgroundVideoLastKnownFilePath, "/old.mp4");
  EXPECT_EQ(record.animationStyle, -1);
  EXPECT_EQ(record.animationCycleLength, 8);
  EXPECT_EQ(record.spectrumAnalyzerStyle, "bars");
  EXPECT_EQ(record.spectrumAnalyzerIntensity, 0.5);
  // A written 0 must stay 0 and not be taken for "not given", which would bring back the default
  // of 7.
  EXPECT_EQ(record.spectrumAnalyzerBlur, 0.0);
  EXPECT_TRUE(record.showParticles && record.showWavLine && record.trackInformationUppercase &&
              record.videoBassVignette && record.reactOnBeat);
  EXPECT_EQ(record.trackInformationPosition, "bottom-left");
  EXPECT_EQ(record.transitionStyle, "glitch");
  EXPECT_EQ(record.transitionLength, 4.0);
}

// True comes from the boolean true, the exact lower-case string "true" or a number other than
// zero, so -0.5 counts as true. "yes", "TRUE", null, objects and arrays give false without an
// error.
TEST(SettingsRecordReader, FlagsAreReadLeniently) {
  const struct {
    const char* value;
    bool flag;
  } cases[] = {{"true", true},  {"false", false}, {"\"true\"", true}, {"\"yes\"", false}, {"\"TRUE\"", false},
               {"2", true},     {"0", false},     {"-0.5", true},     {"null", false},    {"{}", false},
               {"[1]", false}};
  for (const auto& c : cases) {
    const std::string element = std::string(R"({"key": "a", "showParticles": )") + c.value + "}";
    EXPECT_EQ(read(element.c_str()).showParticles, c.flag) << c.value;
  }
}

// Strings are read as a number from the front: leading blanks are skipped and a tail is ignored,
// so "  4.5xyz" gives 4.5, and "0x10" is read as hexadecimal 16. Text without a number, or one
// whose result is not finite, such as "1e999" or "nan", gives 0. A boolean is not a number here,
// so true gives 0 as well.
TEST(SettingsRecordReader, NumbersAreReadLenientlyAndTruncatedWhereWhole) {
  const struct {
    const char* value;
    int style;
    double length;
  } cases[] = {
      {"\"3\"", 3, 3.0},       {"2.9", 2, 2.9},          {"-2.9", -2, -2.9},      {"{}", 0, 0.0},
      {"\"  4.5xyz\"", 4, 4.5}, {"\"abc\"", 0, 0.0},      {"\"\"", 0, 0.0},        {"null", 0, 0.0},
      {"\"1e999\"", 0, 0.0},   {"\"inf\"", 0, 0.0},      {"\"nan\"", 0, 0.0},     {"\"0x10\"", 16, 16.0},
      {"1e12", 2147483647, 1e12}, {"-1e12", -2147483647 - 1, -1e12}, {"true", 0, 0.0},
  };
  for (const auto& c : cases) {
    // The same value goes into a whole-number member and a fractional one, so each row shows both
    // conversions.
    const std::string element = std::string(R"({"key": "a", "animationStyle": )") + c.value +
                                R"(, "transitionLength": )" + c.value + "}";
    const video::SettingsRecord record = read(element.c_str());
    // The fraction is cut toward zero, so -2.9 becomes -2 and not -3. Values beyond int stop at
    // its limits: 1e12 gives 2147483647 here, while transitionLength keeps 1e12.
    EXPECT_EQ(record.animationStyle, c.style) << c.value;
    EXPECT_EQ(record.transitionLength, c.length) << c.value;
  }
}

// Strings are taken as they are and null becomes empty; other values become their compact JSON
// text, with object keys sorted. The last row is 2^64 - 1, which a detour through double would
// turn into 18446744073709551616.
TEST(SettingsRecordReader, TextsAreReadLeniently) {
  const struct {
    const char* value;
    const char* text;
  } cases[] = {{"4", "4"},         {"-3", "-3"},         {"true", "true"},   {"false", "false"},
               {"1.5", "1.5"},     {"null", ""},         {"\"x y\"", "x y"}, {"[1,2]", "[1,2]"},
               {"{\"b\": 1, \"a\": [true]}", "{\"a\":[true],\"b\":1}"},
               {"18446744073709551615", "18446744073709551615"}};
  for (const auto& c : cases) {
    const std::string element = std::string(R"({"key": "a", "transitionStyle": )") + c.value + "}";
    EXPECT_EQ(read(element.c_str()).transitionStyle, c.text) << c.value;
  }
}

// A value that is not an array of exactly four gives all zeros, even if it holds usable numbers.
// Within an array of four, a component that is not a number becomes 0 alone and its neighbours
// stay: [0.1, null, true, 2] gives 0.1, 0, 0, 2.
TEST(SettingsRecordReader, TheStyleColourNeedsExactlyFourComponents) {
  const struct {
    const char* value;
    std::array<float, 4> color;
  } cases[] = {
      {R"([1, 0.5, "a string", 0])", {1.0f, 0.5f, 0.0f, 0.0f}},
      {"[1, 1, 1]", {}},
      {"[1, 1, 1, 1, 1]", {}},
      {"null", {}},
      {"\"1,1,1,1\"", {}},
      {"[0.1, null, true, 2]", {0.1f, 0.0f, 0.0f, 2.0f}},
  };
  for (const auto& c : cases) {
    const std::string element = std::string(R"({"key": "a", "lucidStyleColor": )") + c.value + "}";
    EXPECT_EQ(read(element.c_str()).lucidStyleColor, c.color) << c.value;
  }
}

// Sorting applies to nested objects too, while arrays keep their order. Two elements that differ
// just in spacing or member order therefore give the same json text.
TEST(SettingsRecordReader, TheRecordsJsonIsCompactWithSortedKeys) {
  EXPECT_EQ(read(R"({"b": 1, "a": 2, "key": "k"})").json, R"({"a":2,"b":1,"key":"k"})");
  EXPECT_EQ(read(R"({ "key" : "k", "c" : { "z" : [ 1 , 2 ], "y" : "t" } })").json,
            R"({"c":{"y":"t","z":[1,2]},"key":"k"})");
}

// The last row has an object as a flag, an array as a number and an object as a colour, and is
// still accepted. In the row before it the first record is good, so the index in the message must
// be 1.
TEST(SettingsRecordReader, OnlyTheElementAndItsKeyCanFail) {
  const struct {
    const char* settings;
    const char* error;
  } cases[] = {
      {R"([{"key": 5}])", "video.settings[0].key: not a string"},
      {R"([{"background": "color"}])", "video.settings[0].key: missing"},
      {R"([5])", "video.settings[0]: not an object"},
      {R"([{"key": "a"}, {"key": null}])", "video.settings[1].key: not a string"},
      {R"([{"key": "a", "showParticles": {}, "animationStyle": [], "color": {"x": 1}}])", "accepted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(changed(kSmallest, {{"/settings", c.settings}})), c.error) << c.settings;
  }
}

}  // namespace
