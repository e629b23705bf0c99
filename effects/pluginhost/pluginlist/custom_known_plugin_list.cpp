/*
 * Keeps the known plug-in types, the blacklist and the files without types, and converts them to
 * and from XML. Each entry point that touches the types or the unreported entries works under
 * typesLock, and the getters for these hand out copies. Edits also record what was changed here: a
 * set of files plus two flags for a cleared list and a cleared blacklist. mergeFromXml uses that
 * record to decide, file by file, whether this object or the XML wins, and markSaved resets it
 * once both agree. The end of the file finds and loads the modules of a VST3 plug-in that are to
 * stay loaded.
 */
#include "effects/pluginhost/pluginlist/custom_known_plugin_list.h"

#include <algorithm>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/settings/folder_entries.h"
#include "effects/foundation/text/outside_text.h"
#include "platform/os/processes/dynamic_library.h"

using tessaro::LogLevel;

namespace juce {

// Takes no lock itself: the callers hold typesLock, which guards the set.
void CustomKnownPluginList::markChanged(const String& file) { changedFiles.insert(file); }

void CustomKnownPluginList::clear() {
  bool changed = false;
  {
    const ScopedLock lock(typesLock);
    changed = !types.isEmpty();
    types.clear();
    unreportedTypes.clear();
    // Set even when the list was already empty, so that a later merge does not bring back the
    // types of the file.
    typesCleared = true;
  }
  if (changed) sendChangeMessage();
}

Array<PluginDescription> CustomKnownPluginList::getTypes() const {
  const ScopedLock lock(typesLock);
  return types;
}

// A file can hold several types; this gives a copy of the first one listed, or null when there is
// none.
std::unique_ptr<PluginDescription> CustomKnownPluginList::getTypeForFile(const String& fileOrIdentifier) const {
  const ScopedLock lock(typesLock);
  for (const PluginDescription& type : types)
    if (type.fileOrIdentifier == fileOrIdentifier) return std::make_unique<PluginDescription>(type);
  return nullptr;
}

bool CustomKnownPluginList::addType(const PluginDescription& type) {
  {
    const ScopedLock lock(typesLock);
    // Marked before the search for a duplicate, so that a replaced entry also counts as changed
    // here and a merge keeps the new version.
    markChanged(type.fileOrIdentifier);
    for (PluginDescription& stored : types) {
      if (stored.isDuplicateOf(type)) {
        // Overwritten in place: the entry keeps its position, and no change message goes out.
        stored = type;
        return false;
      }
    }
    types.insert(0, type);
    unreportedTypes.removeType(type);
  }
  sendChangeMessage();
  return true;
}

void CustomKnownPluginList::removeType(const PluginDescription& type) {
  {
    const ScopedLock lock(typesLock);
    // A removal counts as a change too; without the mark, a merge would add the type again from
    // the XML.
    markChanged(type.fileOrIdentifier);
    // Runs backwards, so that removing an entry does not shift those still to be looked at.
    for (int index = types.size(); --index >= 0;)
      if (types.getReference(index).isDuplicateOf(type)) types.remove(index);
    unreportedTypes.removeType(type);
  }
  sendChangeMessage();
}

// True if the file has at least one listed type and the format wants none of them scanned again.
// One outdated type is enough for false, and so is a file that is not listed.
bool CustomKnownPluginList::isListingUpToDate(const String& fileOrIdentifier, AudioPluginFormat& format) const {
  const ScopedLock lock(typesLock);
  bool found = false;
  for (const PluginDescription& type : types) {
    if (type.fileOrIdentifier != fileOrIdentifier) continue;
    found = true;
    if (format.pluginNeedsRescanning(type)) return false;
  }
  return found;
}

void CustomKnownPluginList::addToBlacklist(const String& pluginId) {
  if (blacklist.contains(pluginId)) return;
  blacklist.add(pluginId);
  sendChangeMessage();
}

void CustomKnownPluginList::clearBlacklistedFiles() {
  // Set before the early return: clearing an empty blacklist still has to keep a merge from
  // joining in the entries of the XML.
  blacklistCleared = true;
  if (blacklist.isEmpty()) return;
  blacklist.clear();
  sendChangeMessage();
}

void CustomKnownPluginList::sortByFormat() {
  bool changed = false;
  {
    const ScopedLock lock(typesLock);
    // Sorts a copy, so that the old order is still there to compare with and listeners hear of a
    // sort only if it moved something.
    Array<PluginDescription> sorted = types;
    std::stable_sort(sorted.begin(), sorted.end(), [](const PluginDescription& a, const PluginDescription& b) {
      const int byFormat = a.pluginFormatName.compare(b.pluginFormatName);
      if (byFormat != 0) return byFormat < 0;
      // Natural order compares digits as numbers: "Synth 2" comes before "Synth 10".
      return a.name.compareNatural(b.name, false) < 0;
    });
    for (int index = 0; index < sorted.size() && !changed; ++index)
      changed = !(sorted.getReference(index).isDuplicateOf(types.getReference(index)) &&
                  sorted.getReference(index).name == types.getReference(index).name);
    types = std::move(sorted);
  }
  if (changed) sendChangeMessage();
}

std::unique_ptr<XmlElement> CustomKnownPluginList::createXml() const {
  auto root = std::make_unique<XmlElement>(kRootTag);
  {
    const ScopedLock lock(typesLock);
    // Prepending from last to first leaves the types in list order. The unreported entries are
    // then prepended in the same way and end up ahead of the types, while the blacklist is
    // appended after both. The root element takes ownership of each released child.
    for (int index = types.size(); --index >= 0;) root->prependChildElement(types.getReference(index).createXml().release());
    const Array<UnreportedTypePluginDescription>& unreported = unreportedTypes.getEntries();
    for (int index = unreported.size(); --index >= 0;)
      root->prependChildElement(UnreportedTypePluginList::toXml(unreported.getReference(index)).release());
  }
  for (const String& entry : blacklist) root->createNewChildElement(kBlacklistTag)->setAttribute("id", entry);
  return root;
}

// Replaces the whole content; the list is emptied before the tag check, so an element with another
// root tag leaves it empty. As addType inserts at the front, elements A then B give the list B, A.
void CustomKnownPluginList::recreateFromXml(const XmlElement& root) {
  clear();
  clearBlacklistedFiles();
  if (!root.hasTagName(kRootTag)) return;
  for (const XmlElement* element : root.getChildIterator()) {
    if (element->hasTagName(kBlacklistTag)) {
      blacklist.add(element->getStringAttribute("id"));
    } else if (element->hasTagName(UnreportedTypePluginList::kTag)) {
      const ScopedLock lock(typesLock);
      unreportedTypes.addFromXml(*element);
    } else {
      PluginDescription description;
      if (description.loadFromXml(*element)) addType(description);
    }
  }
  // Clearing and adding above were recorded as changes of this object. They are forgotten here, or
  // the next merge would prefer these entries to newer ones in the XML.
  markSaved();
}

// Example: this object changed file X and merely read Y and Z, and the XML now has X, Y and W. Its
// own X stays, Y and W come from the XML, and Z is dropped because the XML no longer has it.
void CustomKnownPluginList::mergeFromXml(const XmlElement& root) {
  if (!root.hasTagName(kRootTag)) return;
  const ScopedLock lock(typesLock);
  if (!typesCleared) {
    // Files this object did not change are taken as the file has them now.
    types.removeIf([this](const PluginDescription& type) { return !changedHere(type.fileOrIdentifier); });
    UnreportedTypePluginList kept;
    for (const UnreportedTypePluginDescription& entry : unreportedTypes.getEntries())
      if (changedHere(entry.file)) kept.add(entry);
    unreportedTypes = kept;
  }
  for (const XmlElement* element : root.getChildIterator()) {
    if (element->hasTagName(kBlacklistTag)) {
      const String id = element->getStringAttribute("id");
      if (!blacklistCleared && !blacklist.contains(id)) blacklist.add(id);
      continue;
    }
    // Placed after the blacklist branch, so that after a clear the types and unreported entries of
    // the XML are ignored while its blacklist is still joined.
    if (typesCleared) continue;
    if (element->hasTagName(UnreportedTypePluginList::kTag)) {
      // Read into a list of its own first, because the file the entry belongs to is known only
      // after parsing.
      UnreportedTypePluginList read;
      read.addFromXml(*element);
      const UnreportedTypePluginDescription& entry = read.getEntries().getReference(0);
      if (!changedHere(entry.file)) unreportedTypes.add(entry);
      continue;
    }
    PluginDescription description;
    if (!description.loadFromXml(*element) || changedHere(description.fileOrIdentifier)) continue;
    // Types of unchanged files were removed above and those of changed files are skipped, so this
    // catches a type that stands twice in the XML.
    const bool known = std::any_of(types.begin(), types.end(),
                                   [&](const PluginDescription& type) { return type.isDuplicateOf(description); });
    if (!known) types.add(description);
  }
}

// Resets the three records together; from here on, each file counts as unchanged until the next
// edit.
void CustomKnownPluginList::markSaved() {
  const ScopedLock lock(typesLock);
  changedFiles.clear();
  typesCleared = false;
  blacklistCleared = false;
}

void CustomKnownPluginList::addUnreportedType(const String& fileOrIdentifier, AudioPluginFormat& format) {
  const ScopedLock lock(typesLock);
  // Makes a merge keep this entry and pass over what the XML has for the same file.
  markChanged(fileOrIdentifier);
  unreportedTypes.addType(fileOrIdentifier, format);
}

bool CustomKnownPluginList::hasUnreportedType(const String& file, const String& formatName) const {
  const ScopedLock lock(typesLock);
  return unreportedTypes.contains(file, formatName);
}

Array<UnreportedTypePluginDescription> CustomKnownPluginList::getUnreportedTypes() const {
  const ScopedLock lock(typesLock);
  return unreportedTypes.getEntries();
}

StringArray getVST3ModulesToPin(const String& pluginPath) {
  StringArray modules;
  // The absolute check comes first, so a relative path is never resolved and ends in an empty
  // result.
  const std::optional<File> resolved = File::isAbsolutePath(pluginPath) ? tessaro::pathFile(pluginPath) : std::nullopt;
  if (!resolved) return modules;
  const File& plugin = *resolved;
  if (plugin.existsAsFile()) {
    modules.add(plugin.getFullPathName());
    return modules;
  }
  if (!plugin.isDirectory()) return modules;
  const File contents = plugin.getChildFile("Contents");
  if (contents.getChildFile("moduleinfo.json").existsAsFile() ||
      contents.getChildFile("Resources").getChildFile("moduleinfo.json").existsAsFile())
    return modules;
  // Walks the bundle without following links out of it, so that a link cycle ends.
  Array<File> pending{plugin};
  while (!pending.isEmpty()) {
    const File folder = pending.removeAndReturn(pending.size() - 1);
    for (const tessaro::FolderEntry& entry : tessaro::folderEntries(folder)) {
      const File found = entry.file;
      // Links to folders are skipped, while a link to a module file still counts.
      if (entry.isLink && entry.isFolder) continue;
      // Linux bundles keep their module as a ".so" file.
      if (found.hasFileExtension(".vst3") || (found.existsAsFile() && found.hasFileExtension(".so")))
        modules.add(found.getFullPathName());
      // A nested ".vst3" folder has been added as a module itself and is not entered. The starting
      // folder is exempt, being put on the stack directly: for
      // Foo.vst3/Contents/x86_64-linux/Foo.so the walk goes down to the ".so" file and lists it.
      if (found.isDirectory() && !found.hasFileExtension(".vst3")) pending.add(found);
    }
  }
  return modules;
}

void keepVST3Loaded(const String& pluginPath) {
  for (const String& module : getVST3ModulesToPin(pluginPath)) {
    // Caught per module, so that one failure does not keep the remaining modules from loading. The
    // returned object is dropped at once; it is the pinned option that has the module stay.
    try {
      tessaro::platform::os::DynamicLibrary::open(module.toStdString(), {.pinned = true});
    } catch (const std::exception&) {
      // A module that does not load is passed over.
    }
  }
}

}  // namespace juce
