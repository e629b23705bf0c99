#include "effects/pluginhost/client/plugin_scan_helper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/foundation/text/outside_text.h"
#include "effects/foundation/vocabulary/plugin_host_options.h"

namespace tessaro {
namespace {

juce::String optionValue(const juce::StringArray& arguments, const juce::String& option) {
  for (const juce::String& argument : arguments)
    if (argument.startsWith(option)) return argument.substring(option.length());
  return {};
}

}  // namespace

int runPluginScanHelper(const juce::StringArray& arguments) {
  const juce::String plugin = optionValue(arguments, host_options::scanPlugin);
  const juce::String format = optionValue(arguments, host_options::scanFormat);
  const juce::String outputPath = optionValue(arguments, host_options::scanOutput);
  const std::optional<juce::File> resolved = pathFile(outputPath);
  if (plugin.isEmpty() || format.isEmpty() || outputPath.isEmpty() || !resolved) return 2;
  const juce::File& output = *resolved;

  juce::AudioPluginFormatManager formats;
  formats.addDefaultFormats();
  juce::XmlElement root("PLUGINS");
  for (juce::AudioPluginFormat* candidate : formats.getFormats()) {
    if (candidate->getName() != format) continue;
    juce::OwnedArray<juce::PluginDescription> found;
    candidate->findAllTypesForFile(found, plugin);
    for (const juce::PluginDescription* description : found)
      if (std::unique_ptr<juce::XmlElement> element = description->createXml()) root.addChildElement(element.release());
  }
  if (!root.writeTo(output)) return 2;
  return root.getNumChildElements() > 0 ? 0 : 1;
}

bool isPluginScanMode(const juce::StringArray& arguments) {
  return optionValue(arguments, host_options::scanPlugin).isNotEmpty();
}

}  // namespace tessaro
