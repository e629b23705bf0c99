// Texts that cross the C table, checked inside the library: host events as one-line JSON, the
// macro index texts of the multi-effect entries, and ids, read and written without allocating.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/capi/full_c_abi.h"
#include "effects/capi/tso_ie_full_engine.h"

namespace {

// The fields arrive in the event as typed values or text and leave as JSON: laneIndex "3" is
// written as the bare number 3, while pluginId keeps its quotes. The whole line is compared, so
// key order and spacing count as well.
TEST(FullCAbiTexts, HostEventsAsOneLineJson) {
  tessaro::PluginHostEvent recovered;
  recovered.type = tessaro::PluginHostEvent::Recovered;
  recovered.pluginName = "TsoGain";
  recovered.laneIndex = "3";
  recovered.pluginId = "0a1b2c3d-0000-4000-8000-000000000001";
  recovered.reason = "crash";
  recovered.crashCount = 1;
  recovered.durationMs = 12.5;
  EXPECT_EQ(tessaro::capi::pluginHostEventText(recovered),
            "{\"type\": \"recovered\", \"pluginName\": \"TsoGain\", \"allPlugins\": false, \"crashCount\": 1, "
            "\"reason\": \"crash\", \"laneIndex\": 3, \"pluginId\": \"0a1b2c3d-0000-4000-8000-000000000001\", "
            "\"durationMs\": 12.5}");
  // Only allPlugins is set here. The defaults give the type crashed, the empty pluginName and
  // reason stay in the text, and the unset lane, id and duration drop their keys.
  tessaro::PluginHostEvent crashed;
  crashed.allPlugins = true;
  EXPECT_EQ(tessaro::capi::pluginHostEventText(crashed),
            "{\"type\": \"crashed\", \"pluginName\": \"\", \"allPlugins\": true, \"crashCount\": 0, \"reason\": \"\"}");
}

TEST(FullCAbiTexts, MacroIndicesAreDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<int> index;
  };
  // The accepted range is 0 to 8. A leading space passes but a sign or trailing letter does not,
  // and 99999999999 is beyond a 32-bit int.
  for (const Case& entry : {Case{"0", 0}, Case{"8", 8}, Case{" 4", 4}, Case{"9", std::nullopt},
                            Case{"-1", std::nullopt}, Case{"abc", std::nullopt}, Case{"3x", std::nullopt},
                            Case{"", std::nullopt}, Case{"99999999999", std::nullopt}, Case{"+2", std::nullopt}})
    EXPECT_EQ(tessaro::capi::readMacroIndex(entry.text), entry.index) << entry.text;
  EXPECT_EQ(tessaro::capi::readMacroIndex(nullptr), std::nullopt);
}

TEST(FullCAbiTexts, IdsReadAsJuceReadsThemAndWriteInTheDashedForm) {
  for (const char* text : {"0a1b2c3d-0000-4000-8000-000000000001", "0A1B2C3D000040008000000000000001", "abc", "",
                           "zz-gg", "0a1b2c3d-0000-4000-8000-000000000001-ffff", "  0 1 2 3 x"}) {
    const juce::Uuid read = tessaro::capi::idIn(text);
    // JUCE's own parse is the expected value, so malformed texts need no table of ids.
    EXPECT_EQ(read, juce::Uuid(juce::String(text))) << text;
    char written[TSO_IE_FULL_ID_BYTES];
    tessaro::capi::writeId(read, written);
    EXPECT_STREQ(written, read.toDashedString().toRawUTF8()) << text;
  }
  EXPECT_TRUE(tessaro::capi::idIn(nullptr).isNull());
  // The bytes c1 87 would decode to G, which plain ASCII already covers. The reader throws instead
  // of skipping them as non-hex characters.
  EXPECT_THROW(tessaro::capi::idIn("0a1b\xc1\x87"), tessaro::OutsideTextError) << "an overlong form is refused";
}

}  // namespace
