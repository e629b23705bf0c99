#pragma once
// The records of TsoGain (testing/vst3) as a project's plug-in: its entry in a plug-in list, and
// its "latency" parameter (1 is 4096 samples), which a lane's effects name and a control default
// sets.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine::testing {

// The library knows a plug-in by the id it was loaded with, which the application's records give:
// a UUID, as the library's own ids are.
inline constexpr const char* kLaneGainId = "0a6b1c2d-3e4f-4a5b-8c6d-7e8f90a1b2c3";
inline constexpr const char* kMasterGainId = "1b7c2d3e-4f5a-4b6c-9d7e-8f90a1b2c3d4";

inline nlohmann::json gainPlugin(const std::string& vstId, std::int32_t lane, const std::string& instance) {
  const std::string bundle = (test_folders::tests() / "vst3" / "TsoGain.vst3").string();
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PLUGIN name=\"TsoGain\" format=\"VST3\" "
                          "category=\"\" manufacturer=\"\" version=\"\" file=\"" +
                          bundle + "\" uniqueId=\"0\" isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\"/>\n";
  return {
      {"vstId", vstId},
      {"name", "TsoGain"},
      {"pluginType", "vst"},
      {"pluginDescription", {{"name", "TsoGain"}, {"identifierString", "TsoGain"}, {"format", "VST3"}, {"xml", xml}}},
      {"channelList", {{{"channelNr", lane}, {"instanceId", instance}}}}};
}

// The plug-in's entry with its latency parameter listed.
inline nlohmann::json gainWithLatency(const std::string& vstId, std::int32_t lane, const std::string& instance) {
  nlohmann::json plugin = gainPlugin(vstId, lane, instance);
  plugin["parameters"] = nlohmann::json::array(
      {{{"name", "latency"}, {"controlName", "latency"}, {"group", "vst"}, {"definition", "Float:range>0..1,defval>0"}}});
  return plugin;
}

// A lane's effects ("trackEffects" of a track, "masterEffects" of the project) naming the latency.
inline nlohmann::json latencyEffect(const std::string& vstId, const std::string& instance) {
  return nlohmann::json::array(
      {{{"id", instance},
        {"vstId", vstId},
        {"parameters", nlohmann::json::array({{{"controlName", instance + "/latency"}}})}}});
}

// The "controlDefaults" that set it.
inline nlohmann::json latencyDefault(const std::string& instance, double latency) {
  return nlohmann::json::array({{{"controlName", instance + "/latency"}, {"value", latency}}});
}

}  // namespace tessaro::audio_engine::engine::testing
