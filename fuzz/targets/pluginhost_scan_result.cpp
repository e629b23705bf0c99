// The result file of a single plug-in scan, which the scanning child (running the plug-in's code)
// writes and the effects library reads: any text through the reader; every description it gives
// must survive its own XML form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "effects/foundation/text/outside_text.h"
#include "effects/pluginhost/client/plugin_scan_in_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  juce::OwnedArray<juce::PluginDescription> types;
  // The bytes become text as the effects library's file read makes them (its one conversion of
  // outside bytes).
  const std::optional<juce::String> text = tessaro::dataText(data, size);
  if (!text) return 0;
  tessaro::readPluginScanResult(*text, types);
  for (const juce::PluginDescription* description : types) {
    const std::unique_ptr<juce::XmlElement> xml = description->createXml();
    juce::PluginDescription again;
    if (xml == nullptr || !again.loadFromXml(*xml) || !again.isDuplicateOf(*description)) std::abort();
  }
  return 0;
}
