/*
 * Restores the plug-in record from its file, answers look-ups on it, fills it from folder listings
 * and writes it back. Constructing a PluginList already restores it, and after that changes stay
 * in memory until savePluginList() runs. Both directions go through the same lock file: a restore
 * takes it shared, while a save holds it exclusively across reading, merging and replacing the
 * file. The look-ups build on getPlugins(), which joins the reported types with files that were
 * scanned but gave none.
 */
#include "effects/pluginhost/pluginlist/plugin_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/settings/application_data_directory.h"
#include "effects/foundation/settings/folder_entries.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/pluginhost/message_values.h"
#include "effects/pluginhost/pluginlist/plugin_file_search.h"

using tessaro::LogLevel;

namespace {

// A list nests two levels (root, entries); anything deeper is not a list file.
constexpr int kMaxListNesting = 4;

// Holds an advisory lock on the file beside the list while the list is read and written.
class ListFileLock {
 public:
  // Waits until the lock is granted. If the lock file can't be opened, the descriptor stays -1 and
  // the caller goes on without a lock.
  ListFileLock(const juce::File& lockFile, int operation) {
    // The lock has a file of its own because a save replaces the list file, and a lock on the
    // replaced file would not hold back whoever opens the new one. O_CLOEXEC keeps programs
    // started meanwhile from inheriting the descriptor, and with it the lock.
    descriptor = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0) ::flock(descriptor, operation);
  }
  // Closing the descriptor gives up the lock, so it lasts as long as the object's scope.
  ~ListFileLock() {
    if (descriptor >= 0) ::close(descriptor);
  }
  // A copy would close the same descriptor a second time.
  ListFileLock(const ListFileLock&) = delete;
  ListFileLock& operator=(const ListFileLock&) = delete;

 private:
  int descriptor = -1;
};

}  // namespace

std::optional<juce::File> PluginList::existingFile(const juce::String& path) {
  if (!juce::File::isAbsolutePath(path)) return std::nullopt;
  // exists() is also true for folders, which is needed here because a VST3 bundle is usually a
  // folder.
  std::optional<juce::File> file = tessaro::pathFile(path);
  if (!file || !file->exists()) return std::nullopt;
  return file;
}

bool PluginList::fileExists(const juce::String& path) { return existingFile(path).has_value(); }

// False leaves the list untouched. True says only that the text parsed as XML: the root's tag is
// not looked at here, so the list may still gain nothing.
bool readPluginListText(const juce::String& text, juce::CustomKnownPluginList& list, bool merge) {
  const std::unique_ptr<juce::XmlElement> root = tessaro::parseXmlText(text, kMaxListNesting);
  if (root == nullptr) return false;
  if (merge)
    list.mergeFromXml(*root);
  else
    list.recreateFromXml(*root);
  return true;
}

juce::File getAppDataFolder() { return tessaro::getApplicationDataDirectory(); }

PluginList::PluginList(const juce::File& directory_)
    : directory(directory_), listFile(directory_.getChildFile(kListFileName)) {
  // Holds a pointer to a member and does not own it.
  formats.add(&vst3Format);
  // The folder must exist before the restore below, which creates the lock file inside it.
  directory.createDirectory();
  if (!directory.isDirectory())
    TSO_LOG(LogLevel::Error, "Failed to create plugin list directory: " + directory.getFullPathName());
  restorePluginList();
}

void PluginList::restorePluginList() {
  const ListFileLock lock(directory.getChildFile(kLockFileName), LOCK_SH);
  const std::optional<juce::String> text = tessaro::fileText(listFile);
  // A file without usable text, or one that does not parse, leaves the list as it was, so a new
  // PluginList starts empty.
  if (!text) return;
  const std::unique_ptr<juce::XmlElement> root = tessaro::parseXmlText(*text, kMaxListNesting);
  if (root == nullptr) return;
  TSO_LOG(LogLevel::Info, "Restoring plugin list from '" + listFile.getFullPathName() + "'");
  list.recreateFromXml(*root);
}

void PluginList::savePluginList() {
  // Held to the end of the method, so no other save can come between the merge and the write.
  // Don't call restorePluginList() or this method while it is held: each opens the lock file anew,
  // and flock() sets such descriptors against each other even within one process, so the call
  // would wait for itself.
  const ListFileLock lock(directory.getChildFile(kLockFileName), LOCK_EX);
  if (const std::optional<juce::String> text = tessaro::fileText(listFile)) readPluginListText(*text, list, true);
  list.sortByFormat();
  const std::unique_ptr<juce::XmlElement> xml = list.createXml();
  TSO_LOG(LogLevel::Debug, "Save plugin list state to '" + listFile.getFullPathName() + "'");
  if (!listFile.replaceWithText(xml->toString())) {
    TSO_LOG(LogLevel::Error, "Failed to save plugin list state to '" + listFile.getFullPathName() + "'");
    return;
  }
  // Reached only once the new text is in place; a failed write returns before it.
  list.markSaved();
}

// The filter applies to reported types only. Unreported VST3 files follow them regardless, with a
// name taken from the path and uniqueId left at 0: "/p/NoTypes.vst3" appears as "NoTypes".
juce::Array<juce::PluginDescription> PluginList::getPlugins(const Filter& filter) const {
  juce::Array<juce::PluginDescription> result;
  for (const juce::PluginDescription& type : list.getTypes())
    if (!filter || filter(type)) result.add(type);
  for (const UnreportedTypePluginDescription& entry : list.getUnreportedTypes()) {
    if (entry.format != "VST3") continue;
    juce::PluginDescription description;
    description.name = description.descriptiveName =
        juce::File::createFileWithoutCheckingPath(entry.file).getFileNameWithoutExtension();
    description.pluginFormatName = entry.format;
    description.fileOrIdentifier = entry.file;
    description.lastFileModTime = entry.fileTime;
    description.lastInfoUpdateTime = entry.infoUpdateTime;
    result.add(description);
  }
  return result;
}

// Tries format, name and manufacturer first, then falls back to the name within the same format.
// With only a "Gain" by maker B listed, a search for "Gain" by maker A therefore still finds B's.
std::optional<juce::PluginDescription> PluginList::findPlugin(const juce::PluginDescription& wanted,
                                                              const Filter& filter) const {
  // Fetched unfiltered and filtered here, since getPlugins(filter) would let unreported files past
  // the filter.
  for (const juce::PluginDescription& description : getPlugins()) {
    if (filter && !filter(description)) continue;
    if (description.pluginFormatName != wanted.pluginFormatName || description.name != wanted.name ||
        description.manufacturerName != wanted.manufacturerName)
      continue;
    if (description.pluginFormatName == "VST3" && !fileExists(description.fileOrIdentifier)) continue;
    return description;
  }
  return findPluginByName(wanted.name, juce::StringArray(wanted.pluginFormatName), filter);
}

// The first entry in list order wins, whether its file name or its own name matches. A type "Gain
// Mono" in /p/Gain.vst3 is found under both "Gain" and "Gain Mono".
std::optional<juce::PluginDescription> PluginList::findPluginByName(const juce::String& name,
                                                                    const juce::StringArray& formatNames,
                                                                    const Filter& filter) const {
  for (const juce::PluginDescription& description : getPlugins()) {
    if (filter && !filter(description)) continue;
    if (!formatNames.contains(description.pluginFormatName)) continue;
    const std::optional<juce::File> file = existingFile(description.fileOrIdentifier);
    // A VST3 entry needs its file on disk. Other formats may use identifiers that are no path, and
    // those are compared by name alone.
    if (description.pluginFormatName == "VST3" && !file) continue;
    if (file && file->getFileNameWithoutExtension() == name) return description;
    if (description.name == name) return description;
  }
  return std::nullopt;
}

// The filter returns true for plug-ins to keep. Only the part after the last slash counts, and
// only its beginning: "Vendor/loopcloud" is rejected, "My Loopcloud" is kept.
PluginList::Filter PluginList::getLoopCloudPluginFilter() {
  return [](const juce::PluginDescription& description) {
    const juce::String name = description.name.contains("/") ? description.name.fromLastOccurrenceOf("/", false, false)
                                                             : description.name;
    return !name.startsWithIgnoreCase("loopcloud");
  };
}

// A fixed set of names, separate from the blacklist stored in the list. The identifier and the
// file ending must match in case, the bare name need not, and an empty name matches nothing.
bool PluginList::isBlacklistedPlugin(const juce::String& name) {
  if (name == "AudioUnit:Synths/aumu,BNDL,FLAU" || name.endsWith("FL Studio.component") ||
      name.equalsIgnoreCase("FL Studio")) {
    TSO_LOG(LogLevel::Info, "Skipping FL Studio plugin: " + name);
    return true;
  }
  return false;
}

juce::FileSearchPath PluginList::getFileSearchPath(juce::AudioPluginFormat& format,
                                                   const std::vector<juce::File>& directories) const {
  juce::FileSearchPath path;
  // VST3's own defaults go through JUCE's unchecked "~": these are the same folders.
  const juce::FileSearchPath defaults =
      format.getName() == "VST3" ? tessaro::defaultPluginFolders() : format.getDefaultLocationsToSearch();
  // Only exact repeats are dropped. With both /a and /a/b given, the files in /a/b turn up twice,
  // and listPluginsWithoutOpening() skips the second sighting by path.
  for (int index = 0; index < defaults.getNumPaths(); ++index) path.addIfNotAlreadyThere(defaults[index]);
  for (const juce::File& folder : directories) path.addIfNotAlreadyThere(folder);
  TSO_LOG(LogLevel::Info, "Scanning plugins in: " + path.toString());
  return path;
}

namespace {

// Every file and folder below the folder, hidden ones included, without following links to
// folders, so that a link cycle cannot make the walk endless.
void collectCandidates(const juce::File& folder, juce::Array<juce::File>& into) {
  for (const tessaro::FolderEntry& entry : tessaro::folderEntries(folder)) {
    // Added before the link test, so a linked bundle is still a candidate although its contents
    // are not walked.
    into.add(entry.file);
    if (entry.isFolder && !entry.isLink) collectCandidates(entry.file, into);
  }
}

}  // namespace

void PluginList::listPluginsWithoutOpening(juce::AudioPluginFormat& format, const juce::String& extension,
                                           const juce::String& formatName, std::vector<juce::File> folders) {
  TSO_LOG(LogLevel::Debug, "Plugin listing starting");
  const juce::FileSearchPath path = getFileSearchPath(format, folders);
  juce::Array<juce::File> candidates;
  for (int index = 0; index < path.getNumPaths(); ++index) collectCandidates(path[index], candidates);
  for (int index = 0; index < candidates.size(); ++index) {
    const juce::File& candidate = candidates.getReference(index);
    // The extension includes its dot and is compared with case: for ".vst3", a file "Gain.VST3" is
    // passed over.
    if (candidate.getFileExtension() != extension) continue;
    // Skips a module named like the bundle around it: the parent path of
    // /p/Gain.vst3/Contents/x86_64-win/Gain.vst3 contains "Gain.vst3", so only the outer bundle is
    // listed.
    if (candidate.getParentDirectory().getFullPathName().contains(candidate.getFileName())) {
      TSO_LOG(LogLevel::Debug, "Skipped " + formatName + "; " + candidate.getFullPathName());
      continue;
    }
    // uniqueId stays 0, which scanSinglePluginIfNecessary() takes as the sign that the file has
    // yet to be scanned.
    juce::PluginDescription entry;
    entry.name = candidate.getFileNameWithoutExtension();
    entry.pluginFormatName = formatName;
    entry.fileOrIdentifier = candidate.getFullPathName();
    entry.lastFileModTime = entry.lastInfoUpdateTime = juce::Time();
    entry.numInputChannels = entry.numOutputChannels = 2;
    // Index and total count every file and folder found, not just plug-ins, so with 40 candidates
    // the reports may go from 3 to 17. Entries skipped below are reported too.
    if (progressCallback) progressCallback(formatName, entry.name, index, candidates.size(), entry);
    // Leaves a type already stored for this path alone, so a bare entry never joins one with
    // scanned details.
    if (list.getTypeForFile(entry.fileOrIdentifier) != nullptr) {
      TSO_LOG(LogLevel::Debug,
              "Skipped " + formatName + "; " + candidate.getFullPathName() + ", it has been added already");
    } else if (list.addType(entry)) {
      TSO_LOG(LogLevel::Info, "Added " + formatName + "; " + candidate.getFullPathName());
    } else {
      TSO_LOG(LogLevel::Debug,
              "Skipped " + formatName + "; " + candidate.getFullPathName() + " (it might have been added already)");
    }
  }
  TSO_LOG(LogLevel::Debug, "Plugin listing done");
}

void PluginList::listVst3PluginsWithoutOpening(const std::vector<juce::File>& folders) {
  list.clear();
  listPluginsWithoutOpening(vst3Format, ".vst3", "VST3", folders);
  savePluginList();
}
