// Single plug-in files scanned in a run of the real plug-in host program, with the test plug-ins
// that crash or hang while they are examined.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/pluginhost/client/plugin_scan_in_helper.h"

namespace {

juce::File program() { return juce::File(juce::String(std::getenv("TSO_OUT_DIR"))).getChildFile("Tessaro Plugin Host"); }

// Sets an environment variable to 1 for the children started while it lives (none for no name).
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const char* name) : name_(name) {
    if (name_ != nullptr) ::setenv(name_, "1", 1);
  }
  ~ScopedEnvironment() {
    if (name_ != nullptr) ::unsetenv(name_);
  }

 private:
  const char* name_;
};

TEST(ScanPluginInHelper, ReadsWhatTheScanFoundAndBlacklistsFilesThatCrashOrHangIt) {
  // Under AddressSanitizer a crashing scan would end with exit code 1, which a scan that found
  // nothing gives too.
  letChildrenDieOfTheirSignals();
  struct Case {
    const char* what;
    juce::File executable;
    juce::String file;
    juce::String format;
    const char* environment;  // set to 1 for the child, if any
    int types;
    bool blacklist;
    juce::String errorStart;
  };
  const Case cases[] = {
      {"found", program(), testVst3("TsoGain").getFullPathName(), "VST3", nullptr, 1, false, ""},
      {"no format of that name", program(), testVst3("TsoGain").getFullPathName(), "vst3", nullptr, 0, false, ""},
      {"not a plug-in", program(), "/nonexistent/Nothing.vst3", "VST3", nullptr, 0, false, ""},
      {"crashes on load", program(), testVst3("TsoCrash").getFullPathName(), "VST3", "TSO_TEST_CRASH_ON_LOAD", 0, true,
       "The plugin scan exited with code "},
      {"hangs on load", program(), testVst3("TsoHang").getFullPathName(), "VST3", "TSO_TEST_HANG_ON_LOAD", 0, true,
       "The plugin scan hung"},
      {"no program", juce::File("/nonexistent/host"), testVst3("TsoGain").getFullPathName(), "VST3", nullptr, 0, false,
       "Cannot start the plugin scan: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnvironment environment(c.environment);
    tessaro::PluginScanInHelper settings;
    settings.executable = c.executable;
    settings.timeout = 1500;
    const tessaro::PluginScanInHelperResult result = tessaro::scanPluginInHelper(settings, c.file, c.format);
    EXPECT_EQ(result.types.size(), c.types);
    EXPECT_EQ(result.shouldBlacklist, c.blacklist);
    if (c.errorStart.isEmpty())
      EXPECT_EQ(result.error, "");
    else
      EXPECT_TRUE(result.error.startsWith(c.errorStart)) << result.error;
    if (c.types == 1) {
      EXPECT_EQ(result.types[0]->name, "TsoGain");
      EXPECT_EQ(result.types[0]->pluginFormatName, "VST3");
      EXPECT_NE(result.types[0]->uniqueId, 0);
    }
  }
}

TEST(ScanPluginInHelper, ArgumentsGoBeforeTheScanOptions) {
  // The host program takes "--logFile" and its value before the options it scans with.
  const juce::File log = juce::File::createTempFile(".log");
  tessaro::PluginScanInHelper settings;
  settings.executable = program();
  settings.arguments = {"--logFile", log.getFullPathName()};
  const tessaro::PluginScanInHelperResult result =
      tessaro::scanPluginInHelper(settings, testVst3("TsoGain").getFullPathName(), "VST3");
  EXPECT_EQ(result.types.size(), 1);
  EXPECT_TRUE(log.existsAsFile());
  log.deleteFile();
}

// A text as the reader gets a result file's bytes: JUCE's own decoding of them.
juce::String fileText(const std::string& bytes) {
  return juce::String::createStringFromData(bytes.data(), int(bytes.size()));
}

TEST(ReadPluginScanResult, TakesEveryDescriptionOfTheRootAndPassesOverTheRest) {
  const juce::String plugin =
      "<PLUGIN name=\"TsoGain\" format=\"VST3\" category=\"Fx\" manufacturer=\"Tessaro Tests\" version=\"1.0.0\" "
      "file=\"/x/TsoGain.vst3\" uniqueId=\"5473476e\" isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\" "
      "isShell=\"0\" uid=\"5473476e\"/>";
  struct Case {
    const char* what;
    juce::String text;
    int types;
  };
  const Case cases[] = {
      {"one", "<PLUGINS>" + plugin + "</PLUGINS>", 1},
      {"any root", "<OTHER>" + plugin + plugin + "</OTHER>", 2},
      {"not a description among them", "<PLUGINS><NOTE/>" + plugin + "</PLUGINS>", 1},
      {"empty", "<PLUGINS/>", 0},
      {"not XML", "PLUGINS", 0},
      {"nested too deep", "<a><b><c><d><e><f/></e></d></c></b></a>", 0},
      // JUCE's parser would never return from an instruction followed by text inside an element.
      {"an instruction inside the root", "<?xml version=\"1.0\"?><PLUGINS><?x?>text" + plugin + "</PLUGINS>", 0},
      {"after the declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PLUGINS>" + plugin + "</PLUGINS>", 1},
      {"two-, three- and four-byte characters",
       fileText("\t<PLUGINS><PLUGIN name=\"G\xC3\xA4in \xE2\x82\xAC \xF0\x9F\x8E\x9B\" format=\"VST3\" "
                "file=\"/x/G.vst3\" uid=\"1\"/></PLUGINS>"),
       1},
      {"not UTF-8, so Windows-1252", fileText("\t<PLUGINS><PLUGIN name=\"Caf\xE9\" format=\"VST3\" file=\"/x/C.vst3\" "
                                              "uid=\"1\"/></PLUGINS>"), 1},
      // JUCE takes these bytes as UTF-8, and its copies of such a text (here of the text past its
      // leading white space) are sized by the shortest forms and write past their end.
      {"an overlong character", fileText("\t<PLUGINS><PLUGIN name=\"Tso\xC1\x87\xC1\xA1in\" format=\"VST3\" "
                                         "file=\"/x/TsoGain.vst3\" uid=\"5473476e\"/></PLUGINS>"), 0},
      // JUCE reads the description before the overlong null, and counts the text's bytes only up to it.
      {"an overlong null after the root",
       fileText("\t<PLUGINS>" + plugin.toStdString() + "</PLUGINS>\xC0\x80" + std::string(200, 'x')), 0},
      // JUCE's parser steps over the text's end after an open hexadecimal reference: here a nul byte,
      // which JUCE keeps in the text with what follows it.
      {"an open character reference at the end",
       fileText("<PLUGINS>" + plugin.toStdString() + "&#x" + std::string(1, '\0') + "</PLUGINS>"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    juce::OwnedArray<juce::PluginDescription> types;
    tessaro::readPluginScanResult(c.text, types);
    EXPECT_EQ(types.size(), c.types);
  }
}

}  // namespace
