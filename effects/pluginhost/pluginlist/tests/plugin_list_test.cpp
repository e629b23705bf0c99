// The plug-in list file: its order and text, restores of odd files, look-ups and filters, and two
// lists on one directory saving one after the other.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/pluginlist/plugin_list.h"
#include "effects/pluginhost/pluginlist/tests/plugin_list_test_support.h"

using namespace pluginlist_test;

namespace {

// Pins the order of the elements in the saved file. Unreported entries come first, and the order
// matters on reading: a type drops an unreported entry for its file that stands before it.
TEST(PluginListFile, SavesUnreportedTypesThenSortedTypesThenTheBlacklist) {
  const TempFolder folder;
  {
    PluginList list(folder.file);
    // Added against the expected order, and with mixed case: comparing by character code would put
    // "Zeta" before "alpha", as capitals come first.
    list.getList().addType(describe("Zeta", "/p/Zeta.vst3", 2));
    list.getList().addType(describe("alpha", "/p/Alpha.vst3", 1));
    juce::VST3PluginFormat format;
    list.getList().addUnreportedType("/p/Empty.vst3", format);
    list.getList().addToBlacklist("/p/Crash.vst3");
    list.savePluginList();
  }
  const std::unique_ptr<juce::XmlElement> root = juce::XmlDocument::parse(folder.file.getChildFile("pluginlist.xml"));
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->hasTagName("KNOWNPLUGINS"));
  // Joins tag, name, file and id into one string for each child. An element lacks some of these
  // attributes, and a missing one reads as empty text, which leaves for example
  // "BLACKLISTED:/p/Crash.vst3".
  juce::StringArray order;
  for (const juce::XmlElement* child : root->getChildIterator())
    order.add(child->getTagName() + ":" + child->getStringAttribute("name") + child->getStringAttribute("file") +
              child->getStringAttribute("id"));
  EXPECT_EQ(order.joinIntoString("|"),
            "PLUGIN_WITHOUT_TYPES:/p/Empty.vst3|PLUGIN:alpha/p/Alpha.vst3|PLUGIN:Zeta/p/Zeta.vst3|"
            "BLACKLISTED:/p/Crash.vst3");
  const juce::String text = folder.file.getChildFile("pluginlist.xml").loadFileAsString();
  EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  // JUCE ends lines with a carriage return and a line feed by default, on Linux too.
  EXPECT_TRUE(text.contains("\r\n"));

  // A second list on the same folder shows that the file alone brings back all three kinds of
  // entry.
  PluginList restored(folder.file);
  EXPECT_EQ(restored.getList().getTypes().size(), 2);
  EXPECT_EQ(restored.getBlacklistedFiles(), juce::StringArray("/p/Crash.vst3"));
  EXPECT_TRUE(restored.getList().hasUnreportedType("/p/Empty.vst3", "VST3"));
}

TEST(PluginListFile, RestoresOddFilesAsEmptyOrByTheRules) {
  // Written without a header, because the text is placed inside a root element, where an XML
  // declaration is not allowed.
  const juce::String plugin = describe("Gain", "/p/Gain.vst3", 7).createXml()->toString(
      juce::XmlElement::TextFormat().withoutHeader().singleLine());
  struct Case {
    const char* name;
    juce::String text;
    int types;
    int unreported;
    int blacklisted;
  };
  juce::String deep;
  // Fifty levels go far beyond the four that kMaxListNesting allows. None of them is closed, so
  // the text is not well-formed either.
  for (int i = 0; i < 50; ++i) deep << "<KNOWNPLUGINS>";
  const Case cases[] = {
      {"other root", "<OTHER>" + plugin + "<BLACKLISTED id=\"x\"/></OTHER>", 0, 0, 0},
      {"not XML", "no list here", 0, 0, 0},
      {"deep", deep, 0, 0, 0},
      // JUCE's parser would never return from an instruction followed by text inside an element.
      {"an instruction inside the root", "<KNOWNPLUGINS>" + plugin + "<?x?>text</KNOWNPLUGINS>", 0, 0, 0},
      {"type drops the earlier unreported entry",
       "<KNOWNPLUGINS><PLUGIN_WITHOUT_TYPES format=\"VST3\" file=\"/p/Gain.vst3\" fileTime=\"0\" "
       "infoUpdateTime=\"0\"/>" + plugin + "</KNOWNPLUGINS>",
       1, 0, 0},
      // JUCE reads a bare PLUGIN element as an empty description.
      {"other elements skipped",
       "<KNOWNPLUGINS><PLUGIN/><JUNK/><BLACKLISTED id=\"a\"/><BLACKLISTED id=\"a\"/></KNOWNPLUGINS>", 1, 0, 2},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // A new folder for each case, so that no entries carry over from the one before.
    const TempFolder folder;
    // Must be written before the list is made, as the constructor is what reads it.
    folder.file.getChildFile("pluginlist.xml").replaceWithText(entry.text);
    PluginList list(folder.file);
    EXPECT_EQ(list.getList().getTypes().size(), entry.types);
    EXPECT_EQ(list.getList().getUnreportedTypes().size(), entry.unreported);
    EXPECT_EQ(list.getBlacklistedFiles().size(), entry.blacklisted);
  }

  // Names, and what ends the list, as bytes of the file. JUCE takes overlong forms for UTF-8, and its
  // copies of such a text (here of the text past its leading white space) are sized by the shortest
  // forms and write past their end; it reads a list before an overlong null. Its parser steps over the
  // text's end after an open hexadecimal reference, here a nul byte that JUCE keeps with what follows.
  struct Bytes {
    const char* name;
    // A std::string because one of the endings holds a nul byte, where a C string would stop.
    std::string end;
    int types;
  };
  const std::string close = "</KNOWNPLUGINS>";
  const Bytes files[] = {
      {"G\xC3\xA4in \xE2\x82\xAC \xF0\x9F\x8E\x9B", close, 1},
      {"Caf\xE9", close, 1},  // not UTF-8, so Windows-1252
      {"Gai\xC1\xAE", close, 0},
      {"\xC0\x80\xC0\x80\xC0\x80\xC0\x80", close, 0},
      {"Gain", close + "\xC0\x80" + std::string(200, 'x'), 0},
      {"Gain", "&#X12" + std::string(1, '\0') + close, 0},
  };
  for (const Bytes& entry : files) {
    SCOPED_TRACE(entry.name);
    // The leading tab is the white space mentioned above: parsing works on the text after it.
    const std::string bytes = std::string("\t<KNOWNPLUGINS><PLUGIN name=\"") + entry.name +
                              "\" format=\"VST3\" file=\"/p/Gain.vst3\" uid=\"7\"/>" + entry.end;
    const TempFolder folder;
    // Written as raw bytes with an explicit size, so that invalid sequences and the nul byte reach
    // the file unchanged. ASSERT stops the test if the write fails, since a missing file would
    // also give the zero types some cases expect.
    ASSERT_TRUE(folder.file.getChildFile("pluginlist.xml").replaceWithData(bytes.data(), bytes.size()));
    EXPECT_EQ(PluginList(folder.file).getList().getTypes().size(), entry.types);
  }
}

// Checks the merge in savePluginList(): each save has to keep what the other list wrote, removals
// included.
TEST(PluginListFile, TwoListsOnOneDirectoryKeepEachOthersResults) {
  const TempFolder folder;
  {
    PluginList first(folder.file);
    first.getList().addType(describe("Old", "/p/Old.vst3", 1));
    first.savePluginList();
  }
  // Both lists read the file while it still holds "Old", so b goes on with a copy that is out of
  // date once a has saved.
  PluginList a(folder.file);
  PluginList b(folder.file);
  a.getList().addType(describe("Found", "/p/Found.vst3", 2));
  a.getList().removeType(describe("Old", "/p/Old.vst3", 1));
  a.savePluginList();
  b.getList().addToBlacklist("/p/Crash.vst3");
  b.getList().addType(describe("Other", "/p/Other.vst3", 3));
  // b still has "Old" in memory but never changed that file's entry, so the state on disk wins and
  // "Old" stays away. "Found" comes in from the file, and "Other" from b itself.
  b.savePluginList();

  PluginList read(folder.file);
  juce::StringArray names;
  for (const juce::PluginDescription& type : read.getList().getTypes()) names.add(type.name);
  // Sorted so that the check does not depend on the order in which the list returns its types.
  names.sort(false);
  EXPECT_EQ(names.joinIntoString(","), "Found,Other");
  EXPECT_EQ(read.getBlacklistedFiles(), juce::StringArray("/p/Crash.vst3"));

  // A list that cleared everything writes only its own entries.
  b.getList().clear();
  // The file still holds both types and the crash entry, and the save reads it before writing, so
  // the two clears have to win over that merge.
  b.getList().clearBlacklistedFiles();
  b.savePluginList();
  PluginList cleared(folder.file);
  EXPECT_TRUE(cleared.getList().getTypes().isEmpty());
  EXPECT_TRUE(cleared.getBlacklistedFiles().isEmpty());
}

TEST(PluginList, LooksUpTypesAndListsUnreportedFilesWhateverTheFilter) {
  const TempFolder folder;
  PluginList list(folder.file);
  const juce::File existing = folder.file.getChildFile("Real.vst3");
  // An empty folder is enough, since the look-ups test only whether the path exists.
  existing.createDirectory();
  list.getList().addType(describe("Real", existing.getFullPathName(), 4));
  list.getList().addType(describe("Gone", "/nowhere/Gone.vst3", 5));
  juce::VST3PluginFormat format;
  list.getList().addUnreportedType("/p/NoTypes.vst3", format);

  // This filter rejects everything, so the one entry left is the unreported file, which
  // getPlugins() adds without asking the filter.
  const juce::Array<juce::PluginDescription> none = list.getPlugins([](const juce::PluginDescription&) { return false; });
  ASSERT_EQ(none.size(), 1);
  EXPECT_EQ(none[0].name, "NoTypes");
  EXPECT_EQ(none[0].fileOrIdentifier, "/p/NoTypes.vst3");

  EXPECT_TRUE(list.findPluginByName("Real", {"VST3"}).has_value());
  // Listed with a matching name, but passed over because its file is not on disk.
  EXPECT_FALSE(list.findPluginByName("Gone", {"VST3"}).has_value());
  EXPECT_FALSE(list.findPluginByName("Real", {"AudioUnit"}).has_value());
  // Neither the empty path nor the id 0 gets in the way, because findPlugin() compares format,
  // name and manufacturer. The result carries the stored id 4.
  juce::PluginDescription wanted = describe("Real", "", 0);
  ASSERT_TRUE(list.findPlugin(wanted).has_value());
  EXPECT_EQ(list.findPlugin(wanted)->uniqueId, 4);

  // A duplicate replaces the stored type and keeps the file's unreported entries.
  list.getList().addUnreportedType(existing.getFullPathName(), format);
  juce::PluginDescription renamed = describe("Real", existing.getFullPathName(), 4);
  renamed.version = "2.0";
  // False means that no further type was added, not that the call had no effect.
  EXPECT_FALSE(list.getList().addType(renamed));
  EXPECT_TRUE(list.getList().hasUnreportedType(existing.getFullPathName(), "VST3"));
}

TEST(PluginList, LoopcloudFilterAndBlacklistedNames) {
  const PluginList::Filter filter = PluginList::getLoopCloudPluginFilter();
  // "Vendor/loopcloud" is judged by what follows the slash, and "LOOPCLOUD" shows that case is
  // ignored. "My Loopcloud" passes because the word is not at the start, "Loop cloud" because of
  // the space.
  for (const auto& [name, accepted] : std::vector<std::pair<const char*, bool>>{
           {"Loopcloud Drum", false}, {"Vendor/loopcloud", false}, {"LOOPCLOUD", false}, {"My Loopcloud", true},
           {"Loop cloud", true}}) {
    EXPECT_EQ(filter(describe(name, "/p/x.vst3", 1)), accepted) << name;
  }
  // Has to exist before the calls below, as isBlacklistedPlugin() logs each hit at the moment it
  // happens.
  const LogCapture log;
  for (const auto& [name, blacklisted] : std::vector<std::pair<const char*, bool>>{
           {"fl studio", true}, {"FL Studio 2", false}, {"AudioUnit:Synths/aumu,BNDL,FLAU", true},
           {"/Library/FL Studio.component", true}, {"/Library/fl studio.component", false}}) {
    EXPECT_EQ(PluginList::isBlacklistedPlugin(name), blacklisted) << name;
  }
  // The other hits log a different name, so this message is expected exactly once.
  EXPECT_EQ(log.count("Skipping FL Studio plugin: fl studio"), 1);
}

TEST(KeepVst3Loaded, PinsTheModulesOfBundlesWithoutModuleInfo) {
  const TempFolder folder;
  const juce::File bundle = folder.file.getChildFile("Pinned.vst3");
  bundle.getChildFile("Contents/x86_64-linux").createDirectory();
  // The content is no loadable module, so the result can come only from the bundle's layout and
  // not from opening the file.
  bundle.getChildFile("Contents/x86_64-linux/Pinned.so").replaceWithText("x");
  bundle.getChildFile("Contents/Resources").createDirectory();
  // A link back into the bundle does not make the walk endless.
  ASSERT_TRUE(bundle.createSymbolicLink(bundle.getChildFile("Contents/Resources/loop"), false));
  EXPECT_EQ(juce::getVST3ModulesToPin(bundle.getFullPathName()),
            juce::StringArray(bundle.getChildFile("Contents/x86_64-linux/Pinned.so").getFullPathName()));
  // The presence of moduleinfo.json alone changes the answer: an empty JSON object is enough, and
  // the same module is no longer returned.
  bundle.getChildFile("Contents/moduleinfo.json").replaceWithText("{}");
  EXPECT_TRUE(juce::getVST3ModulesToPin(bundle.getFullPathName()).isEmpty());
  // A relative path gives an empty result, as does the absolute but missing path below.
  EXPECT_TRUE(juce::getVST3ModulesToPin("relative/Pinned.vst3").isEmpty());
  EXPECT_TRUE(juce::getVST3ModulesToPin("/nowhere/Pinned.vst3").isEmpty());
}

// The application-data folder follows a link only to a target named in UTF-8 text; the link itself
// serves otherwise.
TEST(PluginListFolder, FollowsALinkOnlyToATargetNamedInUtf8) {
  const TempFolder home;
  const char* savedHome = std::getenv("HOME");
  // Copied into a string at once, because the setenv() call that follows may invalidate the
  // pointer from getenv().
  const std::string restoredHome = savedHome != nullptr ? savedHome : "";
  ::setenv("HOME", home.file.getFullPathName().toRawUTF8(), 1);
  const std::string root = home.file.getFullPathName().toStdString();
  std::filesystem::create_directories(root + "/.config");
  // The bytes C1 AE are an overlong form of "n": the bits 00001 and 101110 join to 6E. The name
  // reads like "data-Gain" to a lax decoder but is not valid UTF-8. std::filesystem passes such
  // bytes on as they are.
  std::filesystem::create_directories(root + "/data-Gai\xC1\xAE");
  std::filesystem::create_directory_symlink(root + "/data-Gai\xC1\xAE", root + "/.config/Tessaro");
  // The target's name is refused, so the path of the link itself is expected. EXPECT lets the test
  // go on after a failure, so that HOME is still put back at the end.
  EXPECT_EQ(std::string(getAppDataFolder().getFullPathName().toRawUTF8()), root + "/.config/Tessaro");

  // Removes the link and not its target, freeing the name for the second link.
  std::filesystem::remove(root + "/.config/Tessaro");
  std::filesystem::create_directories(root + "/data");
  std::filesystem::create_directory_symlink(root + "/data", root + "/.config/Tessaro");
  EXPECT_EQ(getAppDataFolder(), home.file.getChildFile("data"));
  ::setenv("HOME", restoredHome.c_str(), 1);
}

}  // namespace
