// Texts that cross the C table, checked inside the library: host events as one-line JSON and the
// macro index texts of the multi-effect entries.
#include <gtest/gtest.h>

#include "effects/capi/tso_ie_full_engine.h"

namespace {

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
  for (const Case& entry : {Case{"0", 0}, Case{"8", 8}, Case{" 4", 4}, Case{"9", std::nullopt},
                            Case{"-1", std::nullopt}, Case{"abc", std::nullopt}, Case{"3x", std::nullopt},
                            Case{"", std::nullopt}, Case{"99999999999", std::nullopt}, Case{"+2", std::nullopt}})
    EXPECT_EQ(tessaro::capi::readMacroIndex(entry.text), entry.index) << entry.text;
  EXPECT_EQ(tessaro::capi::readMacroIndex(nullptr), std::nullopt);
}

}  // namespace
