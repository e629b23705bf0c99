#include "effects/pluginhost/client/plugin_scan_in_helper.h"

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "effects/foundation/process/spawned_process.h"
#include "effects/foundation/vocabulary/plugin_host_options.h"
#include "effects/pluginhost/canonical_utf8.h"
#include "effects/pluginhost/message_values.h"

namespace tessaro {
namespace {

// A scan result is a root with description elements; anything deeper is not one.
constexpr int kMaxResultNesting = 4;

// A new folder only this user can enter, so that no other user can plant or swap the result.
std::optional<juce::File> makePrivateFolder() {
  std::string pattern =
      juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tso-plugin-scan-XXXXXX").getFullPathName().toStdString();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return juce::File(pattern);
}

}  // namespace

void readPluginScanResult(const juce::String& text, juce::OwnedArray<juce::PluginDescription>& types) {
  // JUCE keeps a file's bytes as they are when it takes them for UTF-8, overlong forms included, and
  // its later copies of such a text write past their end: only the canonical form goes on to JUCE.
  // (JUCE's getNumBytesAsUTF8 counts encoded characters, and would stop at an overlong null.)
  const char* const bytes = text.toRawUTF8();
  if (!isCanonicalUtf8(reinterpret_cast<const std::uint8_t*>(bytes), std::strlen(bytes))) return;
  if (!xmlNestsAtMost(text, kMaxResultNesting) || !xmlDeclaresOnlyAtItsStart(text) || xmlEndsInAnOpenHexReference(text))
    return;
  const std::unique_ptr<juce::XmlElement> root = juce::XmlDocument::parse(text);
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
    if (output.existsAsFile()) readPluginScanResult(output.loadFileAsString(), result.types);
  } else {
    child->kill();
    result.shouldBlacklist = true;
    result.error = code ? "The plugin scan exited with code " + juce::String(*code) : juce::String("The plugin scan hung");
  }
  folder->deleteRecursively();
  return result;
}

}  // namespace tessaro
