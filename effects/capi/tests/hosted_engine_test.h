#pragma once
// A fixture of the C table's tests with plug-ins in the real plug-in host program: an engine handle
// whose host runs, a plug-in list of its own, the host events kept, and loads of the test bundles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/capi/tests/capi_test_support.h"

namespace capi_test {

class HostedEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library().handle, nullptr);
    slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY)(
        list.file.getFullPathName().toRawUTF8());
    engine = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE)();
    ASSERT_NE(engine, nullptr);
    slot<TsoIeFullSupplyPluginHostEventCallbackFn>(TSO_IE_FULL_SUPPLY_PLUGIN_HOST_EVENT_CALLBACK)(engine, keepEvent,
                                                                                                 &events);
    std::string text;
    ASSERT_EQ(slot<TsoIeFullStartPluginHostFn>(TSO_IE_FULL_START_PLUGIN_HOST)(engine, program().c_str(), keepText, &text),
              1)
        << text;
  }
  void TearDown() override {
    slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(engine);
    slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY)(nullptr);
  }

  // Loads the bundle into the lane and switches it on; its id.
  std::string load(int lane, const char* name = "TsoGain") {
    Wanted wanted(name);
    std::string text;
    if (slot<TsoIeFullLoadPluginFn>(TSO_IE_FULL_LOAD_PLUGIN)(engine, lane, &wanted.record, nullptr, keepText, &text) != 1) {
      ADD_FAILURE() << text;
      return {};
    }
    const std::string id = juce::JSON::parse(juce::String(text))["pluginId"].toString().toStdString();
    EXPECT_EQ(slot<TsoIeFullEnablePluginProcessingFn>(TSO_IE_FULL_ENABLE_PLUGIN_PROCESSING)(engine, lane, id.c_str(), 1),
              1);
    return id;
  }

  TsoIeFullPluginHostStatus status() {
    TsoIeFullPluginHostStatus record{};
    slot<TsoIeFullGetPluginHostStatusFn>(TSO_IE_FULL_GET_PLUGIN_HOST_STATUS)(engine, &record, int(sizeof record));
    return record;
  }

  TempFolder list;
  TsoIeFullEngine* engine = nullptr;
  std::vector<std::string> events;
};

}  // namespace capi_test
