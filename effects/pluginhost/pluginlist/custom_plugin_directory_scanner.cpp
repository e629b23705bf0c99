/*
 * Works through the plug-in files of one format, one file per call, counting an index down to
 * zero. Around each scan the file's path is written to a marker file on disk and taken out
 * afterwards, so a path survives there if the process dies in between. The constructor reads such
 * leftovers, blacklists them in the shared list and moves them to the scanning end.
 */
#include "effects/pluginhost/pluginlist/custom_plugin_directory_scanner.h"

#include "effects/foundation/text/outside_text.h"
#include "effects/pluginhost/pluginlist/plugin_file_search.h"

namespace juce {

StringArray CustomPluginDirectoryScanner::readDeadMansPedalFile(const File& file) {
  StringArray lines;
  // A marker that is not UTF-8 text names no plug-in that could be found.
  if (const std::optional<String> text = tessaro::fileText(file)) lines = deadMansPedalEntries(*text);
  return lines;
}

StringArray CustomPluginDirectoryScanner::deadMansPedalEntries(const String& text) {
  StringArray lines;
  lines.addLines(text);
  // Lines of nothing but whitespace are dropped as well.
  lines.removeEmptyStrings();
  return lines;
}

void CustomPluginDirectoryScanner::writeDeadMansPedalFile(const File& file, const StringArray& entries) {
  // An empty path means that no marker is in use, and nothing is written.
  if (file.getFullPathName().isNotEmpty()) file.replaceWithText(entries.joinIntoString("\n"), true, true);
}

CustomPluginDirectoryScanner::CustomPluginDirectoryScanner(CustomKnownPluginList& list_, AudioPluginFormat& format_,
                                                           FileSearchPath directories, const File& pedal)
    : list(list_), format(format_), deadMansPedalFile(pedal) {
  // Drops folders that lie inside others on the path, which the search reaches anyway.
  directories.removeRedundantPaths();
  filesToScan = tessaro::searchPluginFiles(format, directories);
  // Entries of the marker go to the end, which is scanned first, and onto the blacklist.
  for (const String& crashed : readDeadMansPedalFile(deadMansPedalFile)) {
    for (int index = filesToScan.size(); --index >= 0;)
      if (filesToScan[index] == crashed) filesToScan.move(index, -1);
    list.addToBlacklist(crashed);
  }
  // Always one above the next file, so the first call takes the last index.
  nextIndex = filesToScan.size();
}

CustomPluginDirectoryScanner::~CustomPluginDirectoryScanner() { list.scanFinished(); }

String CustomPluginDirectoryScanner::getNextPluginFileThatWillBeScanned() const {
  const int index = nextIndex - 1;
  return index >= 0 && index < filesToScan.size() ? format.getNameOfPluginFromIdentifier(filesToScan[index])
                                                  : String();
}

void CustomPluginDirectoryScanner::updateProgress() {
  // With four files and nextIndex at 3, one file is done and progress is 0.25. An empty list
  // counts as finished, which also avoids dividing by zero.
  progress = filesToScan.isEmpty() ? 1.0f : 1.0f - float(nextIndex.load()) / float(filesToScan.size());
}

bool CustomPluginDirectoryScanner::scanNextFile(bool dontRescanIfAlreadyInList, String& nameOfPluginBeingScanned,
                                                const std::function<void(const PluginDescription&)>& onTypeFound) {
  const int index = --nextIndex;
  if (index >= 0) {
    const String file = filesToScan[index];
    if (file.isNotEmpty() && !(dontRescanIfAlreadyInList && list.isListingUpToDate(file, format))) {
      nameOfPluginBeingScanned = format.getNameOfPluginFromIdentifier(file);
      StringArray pedal = readDeadMansPedalFile(deadMansPedalFile);
      // Removed before it is added, so that the path stands in the marker once, as the last line.
      pedal.removeString(file);
      pedal.add(file);
      writeDeadMansPedalFile(deadMansPedalFile, pedal);
      const auto takeOutOfPedal = [this, &file] {
        // Reads the marker again instead of reusing the earlier entries, so that lines written
        // during the scan are kept.
        StringArray entries = readDeadMansPedalFile(deadMansPedalFile);
        entries.removeString(file);
        writeDeadMansPedalFile(deadMansPedalFile, entries);
      };
      OwnedArray<PluginDescription> typesFound;
      try {
        list.scanAndAddFile(file, dontRescanIfAlreadyInList, typesFound, format, onTypeFound);
      } catch (...) {
        takeOutOfPedal();
        throw;
      }
      takeOutOfPedal();
      // Failed means no types and no other record: blacklisted files and those noted as having no
      // types are left out.
      if (typesFound.isEmpty() && !list.getBlacklistedFiles().contains(file) &&
          !list.hasUnreportedType(file, format.getName()))
        failedFiles.addIfNotAlreadyThere(file);
    }
  }
  updateProgress();
  // Index 1 leaves file 0 to do and gives true; index 0 was the last file.
  return index > 0;
}

bool CustomPluginDirectoryScanner::skipNextFile() {
  updateProgress();
  return --nextIndex > 0;
}

}  // namespace juce
