#pragma once
// What the engine asks the effects library to load: a plug-in of another maker, described as the
// project's plug-in record describes it.
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::effects {

struct PluginDescription {
  std::string name;
  std::string formatName;
  std::string manufacturer;
  std::string version;
  std::string fileOrIdentifier;
  std::int32_t uniqueId = 0;
  std::string descriptiveName;
  bool isEffect = true;
  // The description's XML text, by which the library finds the plug-in in its list; may be empty.
  std::string xml;
};

}  // namespace tessaro::audio_engine::effects
