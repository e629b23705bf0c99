#include "effects/pluginhost/client/plugin_scan_in_helper.h"

#include <stdlib.h>

#include <string>

#include "effects/foundation/process/spawned_process.h"
#include "effects/foundation/settings/user_folders.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/foundation/vocabulary/plugin_host_options.h"
#include "effects/pluginhost/message_values.h"

namespace tessaro {
namespace {

// A scan result is a root with description elements; anything deeper is not one.
constexpr int kMaxResultNesting = 4;

// A new folder only this user can enter, so that no other user can plant or swap the result.
std::optional<juce::File> makePrivateFolder() {
  std::string pattern =
      temporaryFolder().getChildFile("tso-plugin-scan-XXXXXX").getFullPathName().toStdString();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return juce::File(pattern);
}

}  // namespace

void readPluginScanResult(const juce::String& text, juce::OwnedArray<juce::PluginDescription>& types) {
  const std::unique_ptr<juce::XmlElement> root = parseXmlText(text, kMaxResultNesting);
  if (root == nullptr) return;
  for (const juce::XmlElement* element : root->getChildIterator()) {
    auto description = std::make_unique<juce::PluginDescription>();
    if (description->loadFromXml(*element)) types.add(description.release());
  }
}

PluginScanInHelperResult scanPluginInHelper(const PluginScanInHelper& settings, const juce::String& pluginFile,
                                            const juce::String& formatName) {
  PluginScanInHelperResult result;
  const std::optional<juce::File> folder = makePrivateFolder();
  if (!folder) {
    result.error = "Cannot start the plugin scan: no private folder for its result";
    return result;
  }
  const juce::File output = folder->getChildFile("scan.xml");

  SpawnOptions options;
  options.executable = settings.executable.getFullPathName();
  options.arguments = settings.arguments;
  options.arguments.add(host_options::scanPlugin + pluginFile);
  options.arguments.add(host_options::scanFormat + formatName);
  options.arguments.add(host_options::scanOutput + output.getFullPathName());
  std::string error;
  std::optional<SpawnedProcess> child = SpawnedProcess::spawn(options, error);
  if (!child) {
    result.error = "Cannot start the plugin scan: " + juce::String(error);
    folder->deleteRecursively();
    return result;
  }
  const std::optional<int> code = child->wait(settings.timeout);
  if (code && (*code == 0 || *code == 1)) {
    if (const std::optional<juce::String> text = fileText(output)) readPluginScanResult(*text, result.types);
  } else {
    child->kill();
    result.shouldBlacklist = true;
    result.error = code ? "The plugin scan exited with code " + juce::String(*code) : juce::String("The plugin scan hung");
  }
  folder->deleteRecursively();
  return result;
}

}  // namespace tessaro
