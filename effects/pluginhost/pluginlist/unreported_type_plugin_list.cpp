/*
 * Keeps the entries in one flat array that is searched from end to end, and turns single entries
 * into XML elements and back. Adding does not look for duplicates, so removal goes through the
 * whole array instead of stopping at the first match.
 */
#include "effects/pluginhost/pluginlist/unreported_type_plugin_list.h"

#include "effects/foundation/logging/logger.h"

using tessaro::LogLevel;

// The identifier need not be a path, so the file object is made without JUCE's path check; where
// no such file exists, the modification time is the zero time.
void UnreportedTypePluginList::addType(const juce::String& fileOrIdentifier, const juce::AudioPluginFormat& format) {
  entries.add({format.getName(), fileOrIdentifier, juce::File::createFileWithoutCheckingPath(fileOrIdentifier)
                                                       .getLastModificationTime(),
               juce::Time::getCurrentTime()});
}

bool UnreportedTypePluginList::contains(const juce::String& file, const juce::String& formatName) const {
  for (const UnreportedTypePluginDescription& entry : entries)
    if (entry.file == file && entry.format == formatName) return true;
  return false;
}

bool UnreportedTypePluginList::containsFile(const juce::String& file) const {
  for (const UnreportedTypePluginDescription& entry : entries)
    if (entry.file == file) return true;
  return false;
}

void UnreportedTypePluginList::removeType(const juce::PluginDescription& description) {
  // Backwards, because a removal shifts only the entries behind it, which have been visited
  // already.
  for (int index = entries.size(); --index >= 0;) {
    if (entries.getReference(index).file != description.fileOrIdentifier) continue;
    TSO_LOG(LogLevel::Debug, "Removing " + description.fileOrIdentifier + " from unreported types");
    entries.remove(index);
  }
}

std::unique_ptr<juce::XmlElement> UnreportedTypePluginList::toXml(const UnreportedTypePluginDescription& entry) {
  auto element = std::make_unique<juce::XmlElement>(kTag);
  element->setAttribute("format", entry.format);
  element->setAttribute("file", entry.file);
  // Times are kept as hexadecimal milliseconds: 1000 ms is written as "3e8" and addFromXml reads
  // it back as 1000.
  element->setAttribute("fileTime", juce::String::toHexString(entry.fileTime.toMilliseconds()));
  element->setAttribute("infoUpdateTime", juce::String::toHexString(entry.infoUpdateTime.toMilliseconds()));
  return element;
}

bool UnreportedTypePluginList::addFromXml(const juce::XmlElement& element) {
  if (!element.hasTagName(kTag)) return false;
  // A missing attribute does not refuse the element: it gives empty text or the zero time.
  entries.add({element.getStringAttribute("format"), element.getStringAttribute("file"),
               juce::Time(element.getStringAttribute("fileTime").getHexValue64()),
               juce::Time(element.getStringAttribute("infoUpdateTime").getHexValue64())});
  return true;
}
