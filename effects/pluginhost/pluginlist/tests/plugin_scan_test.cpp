// Folder scans of the real test bundles: results, progress, the per-scanner limit, the crash
// marker and a progress callback that throws, files without types, listings that are outdated or
// gone, and single-file scans.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/pluginlist/custom_plugin_directory_scanner.h"
#include "effects/pluginhost/pluginlist/plugin_scanner.h"
#include "effects/foundation/tests/path_surroundings.h"
#include "effects/pluginhost/pluginlist/tests/plugin_list_test_support.h"
#include "effects/pluginhost/vst3/vst3_factory_check.h"

using namespace pluginlist_test;

namespace {

// The default VST3 folders lie under HOME: a folder of the test's own keeps the machine's out. The
// scanned folder holds links to four of the test bundles, whatever else the bundle folder gets.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("HOME", home.file.getFullPathName().toRawUTF8(), 1);
    for (const char* name : {"TsoCrash.vst3", "TsoGain.vst3", "TsoHang.vst3", "TsoSpare.vst3"})
      testBundle(name).createSymbolicLink(bundles.file.getChildFile(name), true);
  }
  TempFolder home;
  TempFolder bundles;
};
HomeEnvironment* const homeEnvironment =
    static_cast<HomeEnvironment*>(::testing::AddGlobalTestEnvironment(new HomeEnvironment));

const std::vector<juce::File> kBundles{homeEnvironment->bundles.file};

juce::StringArray typeNames(PluginList& list) {
  juce::StringArray names;
  for (const juce::PluginDescription& type : list.getList().getTypes()) names.add(type.name);
  names.sort(false);
  return names;
}

TEST(PluginScan, ScansEveryBundleReportingEachFileOnce) {
  const TempFolder listFolder;
  PluginScanner scanner;
  std::vector<std::pair<int, int>> reports;
  scanner.progressCallback = [&](const juce::String&, const juce::String&, int index, int total,
                                 const juce::String&) { reports.emplace_back(index, total); };
  int finished = 0;
  scanner.finishedCallback = [&finished] { ++finished; };
  const PluginList::ScanResult result = scanner.startScan(listFolder.file, kBundles, false, 0);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.numFilesPassed, 3);
  EXPECT_EQ(finished, 1);
  PluginList saved(listFolder.file);
  EXPECT_EQ(typeNames(saved).joinIntoString(","), "TsoCrash,TsoGain,TsoHang,TsoSpare");
  EXPECT_FALSE(saved.getDeadMansPedalFile().exists());
  // Before the first file, for each type found and after each file but the last, which keeps the
  // index of the file just scanned.
  std::vector<int> indexes;
  for (const auto& [index, total] : reports) {
    indexes.push_back(index);
    EXPECT_EQ(total, 4);
  }
  EXPECT_EQ(indexes, (std::vector<int>{0, 0, 0, 1, 1, 2, 2, 3}));

  // Up to date: nothing is scanned again.
  PluginList again(listFolder.file);
  const PluginList::ScanResult second = again.scanPlugins(kBundles, false, 0);
  EXPECT_EQ(again.getList().scannedFileCount.load(), 0);
  EXPECT_TRUE(second.finished);
}

TEST(PluginScan, StopsAtThePerScannerLimitAndANewScanGoesOn) {
  const TempFolder listFolder;
  PluginScanner scanner;
  int finished = 0;
  scanner.finishedCallback = [&finished] { ++finished; };
  const LogCapture log;
  const PluginList::ScanResult first = scanner.startScan(listFolder.file, kBundles, false, 2);
  EXPECT_FALSE(first.finished);
  EXPECT_EQ(first.numFilesPassed, 2);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(log.count("Loaded 2 plugins, leaving the rest to a new scanner"), 1);
  EXPECT_EQ(PluginList(listFolder.file).getList().getTypes().size(), 2);
  const PluginList::ScanResult second = scanner.startScan(listFolder.file, kBundles, false, 0);
  EXPECT_TRUE(second.finished);
  EXPECT_EQ(PluginList(listFolder.file).getList().getTypes().size(), 4);
}

TEST(PluginScan, AFileInTheCrashMarkerIsBlacklistedAndNotScanned) {
  const TempFolder listFolder;
  const juce::String crashed = homeEnvironment->bundles.file.getChildFile("TsoCrash.vst3").getFullPathName();
  {
    PluginList list(listFolder.file);
    juce::CustomPluginDirectoryScanner::writeDeadMansPedalFile(list.getDeadMansPedalFile(), {crashed});
    // UTF-16 little-endian with its byte-order mark.
    juce::MemoryBlock bytes;
    list.getDeadMansPedalFile().loadFileAsData(bytes);
    ASSERT_GE(bytes.getSize(), 2u);
    EXPECT_EQ(std::uint8_t(bytes[0]), 0xff);
    EXPECT_EQ(std::uint8_t(bytes[1]), 0xfe);
  }
  const LogCapture log;
  PluginScanner scanner;
  EXPECT_TRUE(scanner.startScan(listFolder.file, kBundles, false, 0).finished);
  PluginList saved(listFolder.file);
  EXPECT_EQ(saved.getBlacklistedFiles(), juce::StringArray(crashed));
  EXPECT_EQ(typeNames(saved).joinIntoString(","), "TsoGain,TsoHang,TsoSpare");
  EXPECT_FALSE(saved.getDeadMansPedalFile().exists());
  EXPECT_EQ(log.count("Failed files: []"), 1);
}

TEST(PluginScan, AProgressCallbackThatThrowsLeavesNoFileInTheCrashMarker) {
  const TempFolder listFolder;
  PluginScanner scanner;
  int calls = 0;
  scanner.progressCallback = [&calls](const juce::String&, const juce::String&, int, int, const juce::String&) {
    // The first report comes before any file; the second while the first file is scanned.
    if (++calls == 2) throw std::runtime_error("progress failed");
  };
  EXPECT_THROW(scanner.startScan(listFolder.file, kBundles, false, 0), std::runtime_error);
  PluginList list(listFolder.file);
  EXPECT_TRUE(juce::CustomPluginDirectoryScanner::readDeadMansPedalFile(list.getDeadMansPedalFile()).isEmpty());
  scanner.progressCallback = nullptr;
  scanner.startScan(listFolder.file, kBundles, false, 0);
  EXPECT_TRUE(PluginList(listFolder.file).getBlacklistedFiles().isEmpty());
}

TEST(PluginScan, AFileWithoutTypesIsListedAndNotScannedAgain) {
  const TempFolder listFolder;
  const TempFolder plugins;
  plugins.file.getChildFile("Empty.vst3").createDirectory();
  const std::vector<juce::File> folders{plugins.file};
  {
    const LogCapture log;
    PluginList list(listFolder.file);
    list.scanPlugins(folders, false, 0);
    EXPECT_EQ(log.count("No types found for: "), 1);
  }
  PluginList list(listFolder.file);
  const juce::Array<juce::PluginDescription> listed = list.getPlugins();
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].name, "Empty");
  const LogCapture log;
  list.scanPlugins(folders, false, 0);
  EXPECT_EQ(log.count("Skipping plugin with no types: "), 1);
}

// Listings without a version, and files that are gone, leave the list before a scan; Audio Unit
// identifiers name no file and stay.
TEST(PluginScan, OutdatedAndVanishedListingsAreRemovedBeforeTheScan) {
  const TempFolder listFolder;
  const TempFolder nothing;
  const TempFolder plugins;
  const juce::File present = plugins.file.getChildFile("Present.vst3");
  present.createDirectory();
  {
    PluginList list(listFolder.file);
    juce::PluginDescription outdated = describe("Outdated", present.getFullPathName(), 1);
    outdated.version = "";
    juce::PluginDescription audioUnit = describe("Unit", "AudioUnit:Effects/aufx,tsou,tsoT", 3);
    audioUnit.pluginFormatName = "AudioUnit";
    for (const juce::PluginDescription& type :
         {outdated, describe("Vanished", plugins.file.getChildFile("Gone.vst3").getFullPathName(), 2), audioUnit,
          describe("Kept", present.getFullPathName(), 4)})
      list.getList().addType(type);
    list.savePluginList();
  }
  const LogCapture log;
  PluginList list(listFolder.file);
  EXPECT_TRUE(list.scanPlugins({nothing.file}, false, 0).finished);
  EXPECT_EQ(log.count("Removing outdated plugin listing to prevent duplicates: " + present.getFullPathName()), 1);
  EXPECT_EQ(log.count("Removing " + plugins.file.getChildFile("Gone.vst3").getFullPathName() +
                      " from list as it no longer exists"), 1);
  EXPECT_EQ(typeNames(list).joinIntoString(","), "Kept,Unit");
  PluginList saved(listFolder.file);
  EXPECT_EQ(typeNames(saved).joinIntoString(","), "Kept,Unit");
}

TEST(PluginScan, SingleFilesAreScannedOnlyWithoutAUniqueId) {
  const TempFolder listFolder;
  PluginList list(listFolder.file);
  juce::PluginDescription known = describe("Known", "/p/Known.vst3", 9);
  EXPECT_TRUE(list.scanSinglePluginIfNecessary(known, "VST3", std::nullopt));
  EXPECT_EQ(known.name, "Known");

  juce::PluginDescription gain = describe("TsoGain", testBundle("TsoGain.vst3").getFullPathName(), 0);
  EXPECT_TRUE(list.scanSinglePluginIfNecessary(gain, "VST3", std::nullopt));
  EXPECT_NE(gain.uniqueId, 0);
  EXPECT_EQ(PluginList(listFolder.file).getList().getTypes().size(), 1);

  // A helper program that does not start: nothing found, nothing blacklisted.
  juce::PluginDescription spare = describe("TsoSpare", testBundle("TsoSpare.vst3").getFullPathName(), 0);
  tessaro::PluginScanInHelper helper;
  helper.executable = juce::File("/nowhere/Tessaro Plugin Host");
  EXPECT_FALSE(list.scanSinglePluginIfNecessary(spare, "VST3", helper));
  EXPECT_TRUE(list.getBlacklistedFiles().isEmpty());
}

}  // namespace

namespace {

// A folder whose names the file system gives in a form JUCE would keep as given: an overlong form in
// a bundle's name (a link to TsoSpare) and in a folder's (holding a link to TsoHang). They are neither
// scanned nor listed; the rest of the folder is.
TEST(PluginScan, NamesThatAreNotUtf8AreNeitherScannedNorListed) {
  const TempFolder listFolder;
  const TempFolder plugins;
  const std::filesystem::path root = plugins.file.getFullPathName().toStdString();
  std::filesystem::create_symlink(testBundle("TsoGain.vst3").getFullPathName().toStdString(), root / "TsoGain.vst3");
  std::filesystem::create_symlink(testBundle("TsoSpare.vst3").getFullPathName().toStdString(),
                                  root / "Tso\xC1\x93pare.vst3");
  std::filesystem::create_directory(root / "sub\xC0\xAE");
  std::filesystem::create_symlink(testBundle("TsoHang.vst3").getFullPathName().toStdString(),
                                  root / "sub\xC0\xAE" / "TsoHang.vst3");
  PluginScanner scanner;
  EXPECT_TRUE(scanner.startScan(listFolder.file, {plugins.file}, false, 0).finished);
  PluginList scanned(listFolder.file);
  EXPECT_EQ(typeNames(scanned).joinIntoString(","), "TsoGain");

  PluginList listed(listFolder.file);
  listed.listVst3PluginsWithoutOpening({plugins.file});
  EXPECT_EQ(typeNames(listed).joinIntoString(","), "TsoGain");
  // JUCE's own listing would meet the names when the folder goes.
  std::filesystem::remove_all(root);
}

// The crash marker is read as text (JUCE writes it as UTF-16): a marker that is not UTF-8 text in the
// form JUCE would keep names nothing.
TEST(PluginScan, ACrashMarkerIsReadOnlyAsText) {
  const TempFolder folder;
  const juce::File marker = folder.file.getChildFile("marker");
  juce::CustomPluginDirectoryScanner::writeDeadMansPedalFile(
      marker, {juce::String(juce::CharPointer_UTF8("/p/G\xC3\xA4in.vst3")), "/p/Crash.vst3"});
  EXPECT_EQ(juce::CustomPluginDirectoryScanner::readDeadMansPedalFile(marker).joinIntoString("|"),
            juce::String(juce::CharPointer_UTF8("/p/G\xC3\xA4in.vst3|/p/Crash.vst3")));
  const struct {
    std::string bytes;
    const char* entries;  // UTF-8, joined by "|"
  } cases[] = {
      {"/p/A.vst3\n\n/p/B.vst3\r\n", "/p/A.vst3|/p/B.vst3"},
      {"/p/Caf\xE9.vst3\n", "/p/Caf\xC3\xA9.vst3"},
      {"/p/A.vst3\n/p/B\xC1\xAE.vst3\n", ""},
      {"/p/A.vst3\n\xC0\x80/p/B.vst3\n", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(marker.replaceWithData(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(juce::CustomPluginDirectoryScanner::readDeadMansPedalFile(marker).joinIntoString("|"),
              juce::String(juce::CharPointer_UTF8(c.entries)))
        << c.bytes;
  }
}

TEST(PluginListing, ListsBundlesByNameWithoutOpeningThem) {
  const TempFolder listFolder;
  const TempFolder plugins;
  const juce::File foo = plugins.file.getChildFile("Foo.vst3");
  foo.getChildFile("Contents/x86_64-win").createDirectory();
  foo.getChildFile("Contents/x86_64-win/Foo.vst3").replaceWithText("module");
  plugins.file.getChildFile("Bar.VST3").replaceWithText("x");
  plugins.file.getChildFile(".hidden/Hidden.vst3").createDirectory();
  // A link back up does not make the walk endless.
  ASSERT_TRUE(plugins.file.createSymbolicLink(plugins.file.getChildFile("loop"), false));

  PluginList list(listFolder.file);
  list.getList().addType(describe("Scanned", "/p/Scanned.vst3", 5));
  list.listVst3PluginsWithoutOpening({plugins.file, plugins.file});
  juce::StringArray names;
  for (const juce::PluginDescription& type : list.getList().getTypes()) {
    names.add(type.name);
    EXPECT_EQ(type.uniqueId, 0);
    EXPECT_EQ(type.numInputChannels, 2);
    EXPECT_EQ(type.numOutputChannels, 2);
    EXPECT_TRUE(type.version.isEmpty());
  }
  names.sort(false);
  EXPECT_EQ(names.joinIntoString(","), "Foo,Hidden");
  EXPECT_EQ(PluginList(listFolder.file).getList().getTypes().size(), 2);

  const LogCapture log;
  juce::VST3PluginFormat format;
  list.listPluginsWithoutOpening(format, ".vst3", "VST3", {plugins.file});
  EXPECT_EQ(log.count(foo.getFullPathName() + ", it has been added already"), 1);
}

}  // namespace

namespace {

// Hand-made bundles whose factory texts JUCE cannot take as they are, with the error each is refused
// with. The scans of this process refuse them before JUCE's format reads the factory: blacklisted, with
// the error logged, while a normal bundle beside them is still scanned.
struct FactoryTextCase {
  const char* bundle;
  const char* error;
};
const FactoryTextCase kFactoryTextCases[] = {
    {"TsoOverlongVendor.vst3", "The VST3 factory's vendor \"Tessaro \\xc1\\xb4ests\" is not UTF-8 text"},
    {"TsoLatin1Name.vst3", "The VST3 class 0's name \"Caf\\xe9 Gain\" is not UTF-8 text"},
    {"TsoUnendedName.vst3", "The VST3 class 0's name has no end inside its 64 bytes"},
    {"TsoOverlongVersion.vst3", "The VST3 class 0's version \"1\\xc0\\xae0\" is not UTF-8 text"},
    {"TsoUnendedCategory.vst3", "The VST3 class 0's category has no end inside its 32 bytes"},
};

TEST(PluginScan, FactoryTextsThatAreNotUtf8BlacklistTheBundleInAFolderScan) {
  for (const FactoryTextCase& factoryCase : kFactoryTextCases) {
    SCOPED_TRACE(factoryCase.bundle);
    const TempFolder listFolder;
    const TempFolder plugins;
    const juce::File refused = plugins.file.getChildFile(factoryCase.bundle);
    testBundle(factoryCase.bundle).createSymbolicLink(refused, true);
    testBundle("TsoGain.vst3").createSymbolicLink(plugins.file.getChildFile("TsoGain.vst3"), true);
    const LogCapture log;
    PluginScanner scanner;
    EXPECT_TRUE(scanner.startScan(listFolder.file, {plugins.file}, false, 0).finished);
    PluginList scanned(listFolder.file);
    EXPECT_EQ(typeNames(scanned).joinIntoString(","), "TsoGain");
    EXPECT_EQ(scanned.getBlacklistedFiles(), juce::StringArray(refused.getFullPathName()));
    EXPECT_EQ(log.count("Blacklisting " + refused.getFullPathName() + ": " + factoryCase.error), 1);
  }
}

TEST(PluginScan, FactoryTextsThatAreNotUtf8FailASingleFileScanWithoutTheHelper) {
  for (const FactoryTextCase& factoryCase : kFactoryTextCases) {
    SCOPED_TRACE(factoryCase.bundle);
    const TempFolder listFolder;
    const juce::String path = testBundle(factoryCase.bundle).getFullPathName();
    const LogCapture log;
    PluginList list(listFolder.file);
    juce::PluginDescription refused = describe("Refused", path, 0);
    EXPECT_FALSE(list.scanSinglePluginIfNecessary(refused, "VST3", std::nullopt));
    EXPECT_EQ(list.getBlacklistedFiles(), juce::StringArray(path));
    EXPECT_TRUE(list.getList().getTypes().isEmpty());
    EXPECT_EQ(log.count("Blacklisting " + path + ": " + factoryCase.error), 1);
  }
}

// The check enters the module before JUCE's format and leaves it after: JUCE's own entry is a nested
// one, so that the module is initialised once, and stays entered as JUCE keeps its modules. A folder
// scan keeps its modules loaded, so that an exit between the two entries would show as a second
// initialisation.
TEST(PluginScan, TheFactoryCheckLeavesTheModuleInitialisedOnceAndEnteredByJuce) {
  const TempFolder listFolder;
  const TempFolder plugins;
  const juce::String path = testBundle("TsoTextFactory.vst3").getFullPathName();
  testBundle("TsoTextFactory.vst3").createSymbolicLink(plugins.file.getChildFile("TsoTextFactory.vst3"), true);
  const LogCapture log;
  PluginScanner scanner;
  EXPECT_TRUE(scanner.startScan(listFolder.file, {plugins.file}, false, 0).finished);
  EXPECT_TRUE(PluginList(listFolder.file).getBlacklistedFiles().isEmpty());
  EXPECT_EQ(log.count("Blacklisting"), 0);

  void* module = ::dlopen(tessaro::vst3ModuleFile(path).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  using Count = int (*)();
  const auto initialisations = reinterpret_cast<Count>(::dlsym(module, "TsoTextFactoryInitialisations"));
  const auto entryDepth = reinterpret_cast<Count>(::dlsym(module, "TsoTextFactoryEntryDepth"));
  ASSERT_NE(initialisations, nullptr);
  ASSERT_NE(entryDepth, nullptr);
  EXPECT_EQ(initialisations(), 1);
  EXPECT_EQ(entryDepth(), 1);
  ::dlclose(module);
}

}  // namespace

// A relative plug-in path is resolved against the working folder before JUCE's formats see it, and
// only when that folder is named in UTF-8: JUCE would fill in the folder's bytes as given.
TEST(PluginScan, ARelativePathIsScannedOnlyFromAWorkingFolderNamedInUtf8) {
  const tessaro::testing::LinkedFolders folders(
      "tso-relative-scan", {{"TsoGain.vst3", testBundle("TsoGain.vst3").getFullPathName().toStdString()}});
  const std::filesystem::path& plain = folders.plain();
  const std::filesystem::path& overlong = folders.overlong();
  std::filesystem::current_path(plain);
  {
    const TempFolder listFolder;
    PluginList list(listFolder.file);
    juce::PluginDescription relative = describe("TsoGain", "TsoGain.vst3", 0);
    EXPECT_TRUE(list.scanSinglePluginIfNecessary(relative, "VST3", std::nullopt));
    EXPECT_EQ(relative.fileOrIdentifier, juce::String((plain / "TsoGain.vst3").string()));
  }

  std::filesystem::current_path(overlong);
  const TempFolder listFolder;
  const LogCapture log;
  PluginList list(listFolder.file);
  juce::PluginDescription relative = describe("TsoGain", "TsoGain.vst3", 0);
  EXPECT_FALSE(list.scanSinglePluginIfNecessary(relative, "VST3", std::nullopt));
  EXPECT_TRUE(list.getList().getTypes().isEmpty());
  EXPECT_EQ(log.count("Plugin scan: the path \"TsoGain.vst3\" is not used"), 1);
}
