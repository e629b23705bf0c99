#pragma once
// The project's plug-in effects ("vstListEffects" and "vstListMaster").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/json/dom_fields.h"
#include "engine/model/effects/effect_channel.h"
#include "engine/model/json/json_fields.h"

namespace tessaro::audio_engine::model {

struct PluginDescription {
  std::string name;
  std::string pluginName;
  std::string format;
  std::string version;
  std::string identifierString;
  std::string manufacturerName;
  std::string fileOrIdentifier;
  std::int32_t uniqueId = 0;
  std::string xml;
  std::string descriptiveName;
  bool isEffect = false;

  bool operator==(const PluginDescription&) const = default;
};

struct PluginParameter {
  std::string name;
  std::string controlName;
  std::string group;
  // A control definition ("Float:range>0..1,defval>0.5").
  std::string definition;
  std::string label;
  double defVal = 0;
  double minVal = 0;
  double maxVal = 0;
  std::int32_t colorIx = 0;

  bool operator==(const PluginParameter&) const = default;
};

struct VstEffect {
  std::string vstId;
  std::string name;
  std::string pluginType = "AudioUnit";
  std::optional<PluginDescription> pluginDescription;
  // Channels without an instance id are dropped.
  std::vector<EffectChannel> channelList;
  std::vector<PluginParameter> parameters;

  bool operator==(const VstEffect&) const = default;
};

// The list under the member name ("vstListEffects" or "vstListMaster").
std::vector<VstEffect> readVstEffects(const JsonFields& record, std::string_view name);
std::vector<VstEffect> readVstEffects(const DomFields& record, std::string_view name);

}  // namespace tessaro::audio_engine::model
