// The plug-in host program as the effects library starts it: its command line, scan mode and host
// mode, run as a real child process.
#include <unistd.h>

#include <gtest/gtest.h>

#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/foundation/process/spawned_process.h"
#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/pluginhost/server/tests/engine_side.h"
#include "platform/os/processes/child_process.h"
#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/pipe.h"

namespace {

namespace ch = tessaro::channel;
namespace os = tessaro::platform::os;

// TSO_OUT_DIR must name the folder that holds the built program.
juce::File program() { return juce::File(juce::String(std::getenv("TSO_OUT_DIR"))).getChildFile("Tessaro Plugin Host"); }

// The exit code stays -1 until the child has been waited for, so a run that was not completed
// cannot pass for a success.
struct ProgramRun {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs the program to its end with the arguments, its standard output and error captured.
ProgramRun runProgram(const std::vector<std::string>& arguments) {
  os::Pipe pipe = os::Pipe::create();
  os::ChildProcessOptions options;
  options.executable = program().getFullPathName().toStdString();
  options.arguments = arguments;
  // Both streams share one pipe, which keeps their text in the order the program wrote it.
  options.descriptors = {{pipe.writeEnd.get(), 1}, {pipe.writeEnd.get(), 2}};
  os::ChildProcess child = os::ChildProcess::spawn(options);
  // The child has its own copies by now. While this one stayed open, the read loop would not see
  // the end of the output.
  pipe.writeEnd.reset();
  ProgramRun run;
  std::vector<std::byte> buffer(4096);
  // Reads until the pipe reports its end with 0, and does so before waiting for the exit: a child
  // that filled the pipe with nobody reading would block and not finish.
  while (const std::size_t n = os::readSome(pipe.readEnd.get(), buffer))
    run.output.append(reinterpret_cast<const char*>(buffer.data()), n);
  run.exitCode = child.wait().code;
  return run;
}

// A folder for one test's files, deleted with its contents when the test ends, also when an
// assertion returns early. The random number in its name keeps runs at the same time apart.
class ScratchFolder {
 public:
  ScratchFolder() {
    folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("tso-plugin-host-program-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
  }
  ~ScratchFolder() { folder.deleteRecursively(); }
  juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

 private:
  juce::File folder;
};

TEST(PluginHostProgram, ItsCommandLineIsCheckedBeforeAnythingIsServed) {
  const std::string usage = "Expected --plugin-host-channel=<handle> and --plugin-host-region=<handle>:<size>";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // An empty --scan-plugin= does not count as scan mode and falls through to the host's usage
  // error. The sizes 4448321 and 4448320 sit on either side of the upper limit: the first is
  // rejected as a handle error, the second passes the parser and fails later in mmap with error 9,
  // EBADF.
  const Case cases[] = {
      {{}, usage},
      {{"--scan-plugin="}, usage},
      {{"--plugin-host-channel=5,6", "--plugin-host-region=764"}, usage},
      // Not UTF-8: read as a missing option, not decoded past its end.
      {{"--plugin-host-channel=5,6\xa4\xa4\xa4", "--plugin-host-region=7:64"}, usage},
      {{"--plugin-host-channel=5,6", "--plugin-host-region=7:64\xc0\x80"}, usage},  // an overlong null
      {{"--plugin-host-channel=5", "--plugin-host-region=7:64"}, "Expected a read and a write handle for the channel"},
      {{"--plugin-host-channel=5,6", "--plugin-host-region=7:4448321"}, "Invalid plugin host handles"},
      {{"--plugin-host-channel=5,6", "--plugin-host-region=7:0"}, "Invalid plugin host handles"},
      {{"--plugin-host-channel=5,6", "--plugin-host-region=0:64"}, "Invalid plugin host handles"},
      {{"--plugin-host-channel=5,x", "--plugin-host-region=7:64"}, "Expected a read and a write handle for the channel"},
      // Accepted by the parser; the descriptor is not open in the child, so mapping fails.
      {{"--plugin-host-channel=5,6", "--plugin-host-region=7:4448320"}, "mmap failed (error 9)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    const ProgramRun run = runProgram(c.arguments);
    // App::initialise quits with 2 when no server could be created, whatever the reason, so the
    // cases are told apart by their text.
    EXPECT_EQ(run.exitCode, 2);
    // Logged at ERROR on the console, then written to standard error alone.
    EXPECT_NE(run.output.find("[ERROR] [main] [App::initialise] " + c.error), std::string::npos) << run.output;
    // The line breaks on both sides make this match a line holding the error alone; the log line,
    // with its prefix before the text, cannot satisfy it.
    EXPECT_NE(run.output.find("\n" + c.error + "\n"), std::string::npos) << run.output;
  }
}

TEST(PluginHostProgram, TheLogGoesToAFileOnlyWhenOneIsNamed) {
  ScratchFolder scratch;
  const juce::File log = scratch.file("host.log");
  // Old content that must be gone afterwards, which shows that the log replaces an existing file
  // instead of appending to it.
  log.replaceWithText("an older log\n");
  // Without channel options the program logs its usage error and ends by itself, which gives a
  // short run with a known line to look for.
  const ProgramRun named = runProgram({"--logFile", log.getFullPathName().toStdString()});
  EXPECT_EQ(named.exitCode, 2);
  const juce::String written = log.loadFileAsString();
  EXPECT_FALSE(written.contains("an older log"));
  EXPECT_TRUE(written.contains("Expected --plugin-host-channel=")) << written;
  // The same option in its one-argument form, where the path follows the equals sign. Naming a
  // file must not take the error away from the captured output.
  const ProgramRun joined = runProgram({"--logFile=" + scratch.file("joined.log").getFullPathName().toStdString()});
  EXPECT_TRUE(scratch.file("joined.log").loadFileAsString().contains("Expected --plugin-host-channel="));
  EXPECT_NE(joined.output.find("Expected --plugin-host-channel="), std::string::npos);
}

TEST(PluginHostProgram, ScanModeWritesTheTypesOfOnePluginFile) {
  ScratchFolder scratch;
  const std::string bundle = testVst3("TsoGain").getFullPathName().toStdString();
  // In `types`, -1 means that no output file may exist, while 0 means a valid file with an empty
  // list.
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    int types;
  };
  const std::string output = scratch.file("scan.xml").getFullPathName().toStdString();
  // Format names are matched by case: "vst3" finds no format, which gives exit code 1 and still
  // writes an empty list. A missing output or format gives 2 and writes nothing.
  const Case cases[] = {
      {"found", {"--scan-plugin=" + bundle, "--scan-format=VST3", "--scan-output=" + output}, 0, 1},
      {"no format of that name", {"--scan-plugin=" + bundle, "--scan-format=vst3", "--scan-output=" + output}, 1, 0},
      {"no output", {"--scan-plugin=" + bundle, "--scan-format=VST3"}, 2, -1},
      {"no format", {"--scan-plugin=" + bundle, "--scan-output=" + output}, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one output path, so a file left by the case before could pass for this one's
    // result.
    juce::File(output).deleteFile();
    const ProgramRun run = runProgram(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (c.types < 0) {
      EXPECT_FALSE(juce::File(output).exists());
      continue;
    }
    const juce::String text = juce::File(output).loadFileAsString();
    // Compared as raw text, because parsing would hide the declaration and its line ending.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    const std::unique_ptr<juce::XmlElement> root = juce::XmlDocument::parse(text);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->hasTagName("PLUGINS"));
    // Must stop the test on a mismatch, since the first child is dereferenced below.
    ASSERT_EQ(root->getNumChildElements(), c.types);
    if (c.types == 1) {
      juce::PluginDescription found;
      ASSERT_TRUE(found.loadFromXml(*root->getChildElement(0)));
      EXPECT_EQ(found.name, "TsoGain");
      EXPECT_EQ(found.pluginFormatName, "VST3");
      EXPECT_EQ(found.numInputChannels, 2);
      EXPECT_EQ(found.numOutputChannels, 2);
    }
  }
}

// The test plays the effects library: it creates the channel and region, starts the program with
// the host's handles, and then ends it in one of two ways.
TEST(PluginHostProgram, HostModeSaysHelloAnswersPingsAndEndsOnQuitOrWhenTheEngineGoes) {
  for (const bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "quit" : "engine gone");
    pluginhost_testing::EngineSide engine;
    tessaro::PluginHostServer::Arguments host = engine.hostArguments();
    tessaro::SpawnOptions options;
    options.executable = program().getFullPathName();
    options.arguments.add("--plugin-host-channel=" + juce::String(host.readHandle.get()) + "," +
                          juce::String(host.writeHandle.get()));
    options.arguments.add("--plugin-host-region=" + juce::String(host.regionHandle.get()) + ":" +
                          juce::String(host.regionSize));
    // The command line names the handles by their numbers in this process, so the child has to
    // inherit them under the same numbers.
    options.inheritedHandles = {{host.readHandle.get(), -1}, {host.writeHandle.get(), -1}, {host.regionHandle.get(), -1}};
    std::string error;
    std::optional<tessaro::SpawnedProcess> child = tessaro::SpawnedProcess::spawn(options, error);
    ASSERT_TRUE(child) << error;
    // Gives up this process's hold on the host's handles. It has to follow the spawn, which still
    // needs them for the child to inherit.
    host = {};
    // Nothing is sent before the hello, whose arrival shows that the host has started and is
    // serving.
    const std::optional<Message> hello = engine.waitForType(ch::hello, 20000);
    ASSERT_TRUE(hello.has_value());
    // The host states its process id twice, in the message and in the shared region's header, and
    // both must match the process that was spawned.
    EXPECT_EQ(std::uint32_t(juce::int64(hello->getProperty(ch::pid))), child->processId());
    EXPECT_EQ(tessaro::sharedLoad(engine.region.header->hostPid), child->processId());
    Message ping = tessaro::newMessage(ch::hostPing);
    // The pong must carry the same number back, which ties it to this ping.
    ping.setProperty(ch::sequence, 41, nullptr);
    ASSERT_TRUE(engine.send(0, ping));
    const std::optional<Message> pong = engine.waitForType(ch::hostPong);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(int(pong->getProperty(ch::sequence)), 41);
    // Closing the channel stands for a library that went away without saying quit. Both ways must
    // reach the server's end callback in App::initialise, which exits with 0.
    if (quit)
      ASSERT_TRUE(engine.send(0, tessaro::newMessage(ch::quit)));
    else
      engine.channel.reset();
    EXPECT_EQ(child->wait(10000), 0);
  }
}

}  // namespace
