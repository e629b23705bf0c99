// The effects C entry table as another module sees it: libfxrack_c.so loaded by its full path, its
// two exports, the table's layout, the barrier, the process entries, engine handles and the
// multi-effect entries on lanes with the library's own racks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include "effects/capi/tests/capi_test_support.h"
#include "effects/capi/tso_ie_full_abi.h"

namespace {

using namespace capi_test;

// The trim level is in decibels: 10^(-6.0206 / 20) is 0.5, so the rack halves its input. The tests
// below pass this text with its own length, and half of it serves as a broken preset.
const std::string kHalf =
    R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "Half", "rack": {"chain": [{"id": "t", "type": "tso.trim", "params": {"level": -6.0206}}]}})";

// Two threads ask for the table at the same moment, so a first use that built it twice would show
// up as two addresses. The size is worked out by hand as well: 8 bytes of header and 71 pointers
// of 8 bytes give 8 + 568 = 576.
TEST(FullCAbi, ExportsTheTableOnceWithItsLayout) {
  ASSERT_NE(library().handle, nullptr) << ::dlerror();
  ASSERT_NE(library().getAbi, nullptr);
  ASSERT_NE(library().getSize, nullptr);
  EXPECT_EQ(library().getSize(), 576u);
  EXPECT_EQ(576u, 8u + 71u * 8u);
  const TsoIeFullAbi* tables[2] = {};
  std::thread first([&] { tables[0] = library().getAbi(); });
  std::thread second([&] { tables[1] = library().getAbi(); });
  first.join();
  second.join();
  ASSERT_NE(tables[0], nullptr);
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_EQ(library().getAbi(), tables[0]);
  EXPECT_EQ(library().getSize(), 576u);
  EXPECT_EQ(tables[0]->version, 1u);
  EXPECT_EQ(tables[0]->blockFrames, 2048u);
  // Pins the place of the last entry: 0x238 is 568, which is 8 + 8 * 70, so the entries must start
  // at byte 8. A field added before them, or padding, would move the slots that a separately built
  // caller reads.
  EXPECT_EQ(offsetof(TsoIeFullAbi, entries) + 8 * 70, 0x238u);
  // Callers use an entry without testing it first, so a slot left null would crash them. The index
  // is printed to tell which one is absent.
  for (int index = 0; index < 71; ++index) EXPECT_NE(tables[0]->entries[index], nullptr) << index;
}

// The log entry has to answer 1 both with a path, here to a file that already has text, and with a
// null path. The two event entries are then timed together.
TEST(FullCAbi, OpensTheLogAndHandlesEventsWithoutWaiting) {
  const TempFolder folder;
  const juce::File log = folder.file.getChildFile("fxrack.log");
  log.replaceWithText("old line\n");
  EXPECT_EQ(slot<TsoIeFullInitializeLogFn>(TSO_IE_FULL_INITIALIZE_LOG)(log.getFullPathName().toRawUTF8(), 3, 250, 0, 1),
            1);
  EXPECT_EQ(slot<TsoIeFullInitializeLogFn>(TSO_IE_FULL_INITIALIZE_LOG)(nullptr, 3, 250, 1, 0), 1);
  const auto start = std::chrono::steady_clock::now();
  // Nothing has been posted at this point, so both forms must return by themselves. A pump that
  // waited for an event would use up the one second allowed for the two calls.
  slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS)();
  slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS_POLL)();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The entry ends the calling process, so it runs in a forked child and the parent reads the result
// from the wait status.
TEST(FullCAbi, ExitProcessNowFlushesAndEndsWithTheCode) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::fputs("pending", stdout);
    // This call must not return: the child would otherwise fall through into the parent's half of
    // the test and carry on as a second test run.
    slot<TsoIeFullExitProcessNowFn>(TSO_IE_FULL_EXIT_PROCESS_NOW)(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked before the code is read, because WEXITSTATUS has a meaning only for a process that
  // exited normally and not for one ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// Gives each test an engine handle of its own and an existing folder as the multi-effect path.
// That path is set without a handle and belongs to the process, so it has to be put back after the
// test or the next one would start with it.
class EngineEntries : public ::testing::Test {
 protected:
  // The path is set before the engine is created, so the handle never lives under a setting left
  // by an earlier test.
  void SetUp() override {
    ASSERT_NE(library().handle, nullptr);
    slot<TsoIeFullSetMultiEffectFn>(TSO_IE_FULL_SET_MULTI_EFFECT)(presets.file.getFullPathName().toRawUTF8());
    engine = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE)();
    ASSERT_NE(engine, nullptr);
  }
  // GoogleTest runs this even when SetUp stopped at a failed assertion. The handle is then still
  // null, which the destroy entry accepts. The engine goes before the path is cleared, so its
  // lanes do not outlive the setting they were loaded under.
  void TearDown() override {
    slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(engine);
    slot<TsoIeFullSetMultiEffectFn>(TSO_IE_FULL_SET_MULTI_EFFECT)(nullptr);
  }
  // Loads the half-gain preset into a lane and returns the new instance's id, or an empty string
  // when the entry refuses. A null id leaves the choice of the id to the library, while a given
  // one is used as it stands and must not be on the lane already.
  std::string load(int lane, const char* id = nullptr) {
    // 36 characters of dashed id text and the terminating zero. It starts zeroed, so the
    // conversion to std::string below ends inside the array.
    char out[37] = {};
    if (slot<TsoIeFullLoadMultiEffectFn>(TSO_IE_FULL_LOAD_MULTI_EFFECT)(engine, lane, kHalf.data(), int(kHalf.size()),
                                                                        id, out) == 0)
      return {};
    return out;
  }

  TempFolder presets;
  TsoIeFullEngine* engine = nullptr;
};

// The instance is loaded on one handle and the other handle is destroyed, so the count of 1
// afterwards shows that the two share no lanes. The last count shows that a reset takes the
// instances off the lane while the handle stays usable.
TEST_F(EngineEntries, HandlesAreIndependentAndDestroyingNullDoesNothing) {
  TsoIeFullEngine* other = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE)();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, engine);
  EXPECT_FALSE(load(0).empty());
  slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(other);
  slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(nullptr);
  EXPECT_EQ(slot<TsoIeFullGetMultiEffectInstancesFn>(TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES)(engine, 0, nullptr, 0), 1);
  // The entry returns the resulting mode as 0 or 1 and not the number passed in: 5 counts as on
  // and comes back as 1.
  EXPECT_EQ(slot<TsoIeFullSetOfflineRenderFn>(TSO_IE_FULL_SET_OFFLINE_RENDER)(engine, 5), 1);
  EXPECT_EQ(slot<TsoIeFullSetOfflineRenderFn>(TSO_IE_FULL_SET_OFFLINE_RENDER)(engine, 0), 0);
  slot<TsoIeFullResetProcessingFn>(TSO_IE_FULL_RESET_PROCESSING)(engine, 3);
  slot<TsoIeFullSupplyParameterChangedCallbackFn>(TSO_IE_FULL_SUPPLY_PARAMETER_CHANGED_CALLBACK)(engine, nullptr,
                                                                                                 nullptr);
  slot<TsoIeFullResetFn>(TSO_IE_FULL_RESET)(engine);
  EXPECT_EQ(slot<TsoIeFullGetMultiEffectInstancesFn>(TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES)(engine, 0, nullptr, 0), 0);
}

// A text that is not canonical UTF-8 is refused by the entry (JUCE would keep the overlong form and
// misread every later copy of the path): the path set before stays.
TEST_F(EngineEntries, ATextThatIsNotUtf8IsRefusedAndChangesNothing) {
  // A real folder's path with two bytes added that are not canonical UTF-8. The valid beginning
  // matters: a check that looked at the start alone, or cut the text at the bad bytes, would let
  // it through.
  const std::string odd = presets.file.getFullPathName().toStdString() + "-\xC1\xAE";
  slot<TsoIeFullSetMultiEffectFn>(TSO_IE_FULL_SET_MULTI_EFFECT)(odd.c_str());
  EXPECT_FALSE(load(1).empty()) << "the suite is still found where it was";

  // A plug-in load opens the list in the scan folder, and so makes the folder.
  const TempFolder list;
  // This child folder is named but not created, so its existence at the end of the test can only
  // come from the plug-in load.
  const juce::File scan = list.file.getChildFile("scan");
  const auto setScanFolder = slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY);
  setScanFolder(scan.getFullPathName().toRawUTF8());
  // Given after the good path on purpose. Had this text replaced the setting, the load below would
  // not make the scan folder.
  setScanFolder(odd.c_str());
  Wanted gain("TsoGain");
  std::string text;
  // The result is ignored because no plug-in host was started, so the load cannot succeed. What
  // counts is the folder it makes on the way.
  slot<TsoIeFullLoadPluginFn>(TSO_IE_FULL_LOAD_PLUGIN)(engine, 1, &gain.record, nullptr, keepText, &text);
  EXPECT_TRUE(scan.isDirectory());
  // The scan folder is a setting of the process and takes no handle, so it is cleared here and
  // does not go on naming this test's temporary folder.
  setScanFolder(nullptr);
}

// Follows one lane through three loads, so the counts further down can be traced: the first id, a
// second instance whose id nobody asked for, and a third. The two loads that repeat the first id
// add nothing.
TEST_F(EngineEntries, MultiEffectIdsCrossAsDashedText) {
  const std::string first = load(2);
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first, juce::String(first).toLowerCase().toStdString());
  EXPECT_EQ(first[8], '-');
  // An id already on the lane is refused instead of replacing the instance that has it.
  EXPECT_TRUE(load(2, first.c_str()).empty());
  char untouched[37] = "x";
  EXPECT_EQ(slot<TsoIeFullLoadMultiEffectFn>(TSO_IE_FULL_LOAD_MULTI_EFFECT)(engine, 2, kHalf.data(), int(kHalf.size()),
                                                                           first.c_str(), untouched),
            0);
  // The output is written on success alone, so a caller must look at the return value before it
  // uses the id buffer.
  EXPECT_STREQ(untouched, "x");
  EXPECT_EQ(slot<TsoIeFullLoadMultiEffectFn>(TSO_IE_FULL_LOAD_MULTI_EFFECT)(engine, 2, kHalf.data(), int(kHalf.size()),
                                                                           nullptr, nullptr),
            1);
  load(2);

  // Room for two records of 37 bytes, filled with '#' so that a terminator the library failed to
  // write cannot pass for one.
  std::vector<char> ids(37 * 2, '#');
  const auto list = slot<TsoIeFullGetMultiEffectInstancesFn>(TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES);
  // The return value is the number of instances on the lane, not the number written: 3 here with
  // room for 2. A caller can therefore ask for the count first and size its buffer from it.
  EXPECT_EQ(list(engine, 2, ids.data(), 2), 3);
  EXPECT_EQ(ids[36], 0);
  // The second record starts at 37 and its text takes 36 bytes, so its terminator is at 37 + 36 =
  // 73, the last byte of the buffer.
  EXPECT_EQ(ids[73], 0);
  std::set<std::string> listed{std::string(ids.data()), std::string(ids.data() + 37)};
  // With no array, or with a negative capacity, the entry falls back to counting. The capacity of
  // 5 must not make it write through the null pointer.
  EXPECT_EQ(list(engine, 2, nullptr, 5), 3);
  EXPECT_EQ(list(engine, 2, ids.data(), -1), 3);

  EXPECT_EQ(slot<TsoIeFullSetMultiEffectPresetFn>(TSO_IE_FULL_SET_MULTI_EFFECT_PRESET)(engine, 2, first.c_str(),
                                                                                       kHalf.data(), int(kHalf.size())),
            1);
  EXPECT_EQ(slot<TsoIeFullSetMultiEffectSkipBypassedFn>(TSO_IE_FULL_SET_MULTI_EFFECT_SKIP_BYPASSED)(engine, 2,
                                                                                                   first.c_str(), 1),
            1);
  EXPECT_EQ(slot<TsoIeFullRemoveMultiEffectFn>(TSO_IE_FULL_REMOVE_MULTI_EFFECT)(engine, 2, first.c_str()), 1);
  // The return value tells whether something was removed, so a second removal of the same id
  // answers 0, as does a null id.
  EXPECT_EQ(slot<TsoIeFullRemoveMultiEffectFn>(TSO_IE_FULL_REMOVE_MULTI_EFFECT)(engine, 2, first.c_str()), 0);
  EXPECT_EQ(slot<TsoIeFullRemoveMultiEffectFn>(TSO_IE_FULL_REMOVE_MULTI_EFFECT)(engine, 2, nullptr), 0);
}

// Four texts that fail in different ways must look the same to the caller: 0 returned, the id
// buffer as it was and no half-made instance on the lane.
TEST_F(EngineEntries, ARefusedPresetGivesNoIdAndLeavesNoInstance) {
  const std::string truncated = kHalf.substr(0, kHalf.size() / 2);
  // Well-formed as JSON, so the parser has no reason to stop it. It must be refused for its asset
  // path, which climbs out with \"..\" parts.
  const std::string escaping =
      R"({"format": "tsofx.preset", "formatVersion": 1, "id": "c", "name": "C", "rack": {"chain": [{"id": "v", "type": "tso.convolver", "asset": "../../etc/passwd"}]}})";
  // One byte more than 4 MiB: 4 * 1024 * 1024 is 4194304. It is filled with spaces, so it holds no
  // JSON value either.
  const std::string large(4194305, ' ');
  const std::string empty;
  const auto loadMultiEffect = slot<TsoIeFullLoadMultiEffectFn>(TSO_IE_FULL_LOAD_MULTI_EFFECT);
  const auto instances = slot<TsoIeFullGetMultiEffectInstancesFn>(TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES);
  for (const std::string* refused : {&empty, &large, &truncated, &escaping}) {
    char id[37] = "untouched";
    EXPECT_EQ(loadMultiEffect(engine, 4, refused->data(), int(refused->size()), nullptr, id), 0) << refused->size();
    EXPECT_STREQ(id, "untouched");
    EXPECT_EQ(instances(engine, 4, nullptr, 0), 0) << refused->size();
  }
  // The lane is not spoiled by the four refusals: a good preset still loads, and the count of 1
  // shows that none of the earlier attempts was kept.
  EXPECT_FALSE(load(4).empty());
  EXPECT_EQ(instances(engine, 4, nullptr, 0), 1);
}

// Macro indices cross as text. The nine pairs mix usable indices with unusable ones, and the log
// is the place where the refusals can be seen, since the return value does not tell them apart.
TEST_F(EngineEntries, MacroIndexTextsAreDigitsOnly) {
  const TempFolder folder;
  const juce::File log = folder.file.getChildFile("fxrack.log");
  slot<TsoIeFullInitializeLogFn>(TSO_IE_FULL_INITIALIZE_LOG)(log.getFullPathName().toRawUTF8(), 3, 0, 0, 1);
  const std::string id = load(1);
  // Pairs with the values below by position. The index \"3\" appears twice, so a batch may name a
  // macro again.
  const char* indices[] = {"0", "8", "9", "-1", "abc", " 4", "3x", "3", "3"};
  const double values[] = {0.5, 1.0, 0.1, 0.2, 0.3, 0.4, 0.6, 0.25, 0.75};
  // Returns 1 although four of the nine texts are refused: the bad pairs are passed over one by
  // one, and the result only says that the instance was found. An unknown id gives 0 even with an
  // empty batch, as the last of these calls shows.
  EXPECT_EQ(slot<TsoIeFullSetMultiEffectParametersFn>(TSO_IE_FULL_SET_MULTI_EFFECT_PARAMETERS)(engine, 1, id.c_str(),
                                                                                               indices, values, 9),
            1);
  EXPECT_EQ(slot<TsoIeFullSetMultiEffectParametersFn>(TSO_IE_FULL_SET_MULTI_EFFECT_PARAMETERS)(engine, 1, id.c_str(),
                                                                                               nullptr, nullptr, 0),
            1);
  EXPECT_EQ(slot<TsoIeFullSetMultiEffectParametersFn>(TSO_IE_FULL_SET_MULTI_EFFECT_PARAMETERS)(
                engine, 1, "00000000-0000-4000-8000-000000000009", nullptr, nullptr, 0),
            0);
  // The log thread writes on its own; the test program's copy of the logger is not the library's.
  slot<TsoIeFullInitializeLogFn>(TSO_IE_FULL_INITIALIZE_LOG)(nullptr, 3, 0, 0, 0);
  juce::StringArray lines;
  // Read only after the call above with a null path has taken the log off this file, so that lines
  // still on their way have been written.
  log.readLines(lines);
  int outOfRange = 0;
  for (const juce::String& line : lines) outOfRange += line.contains("Parameter index out of range: ") ? 1 : 0;
  // The four are \"9\", \"-1\", \"abc\" and \"3x\". Index 8 is the highest one accepted here, and
  // \" 4\" with its leading blank is expected to give no such line.
  EXPECT_EQ(outOfRange, 4);
  for (const char* text : {": 9", ": -1", ": abc", ": 3x"})
    EXPECT_TRUE(lines.joinIntoString("\n").contains(juce::String("Parameter index out of range") + text)) << text;
}

// Compares a batch over several lanes with the same lanes processed one at a time on a second
// engine, then checks that a bad job array is refused as a whole.
TEST_F(EngineEntries, ABatchProcessesLikeSingleLanesAndRefusesBadArrays) {
  // A separate engine is needed because lanes keep state from block to block. Running the same
  // lane twice on one engine would give the second run a different history.
  TsoIeFullEngine* single = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE)();
  const auto batch = slot<TsoIeFullProcessAudioBatchFn>(TSO_IE_FULL_PROCESS_AUDIO_BATCH);
  const auto process = slot<TsoIeFullProcessAudioFn>(TSO_IE_FULL_PROCESS_AUDIO);
  // The second round starts from the state that the first one left, so a batch that lost or mixed
  // up lane state would differ here even if the first round agreed.
  for (int round = 0; round < 2; ++round) {
    std::vector<Block> blocks{Block(1.0f), Block(2.0f), Block(0.5f)};
    // Copied before the batch runs, because processing overwrites the samples in place and both
    // engines must get the same input.
    std::vector<Block> expected = blocks;
    std::vector<TsoIeFullLaneJob> jobs{jobFor(0, blocks[0]), jobFor(3, blocks[1]), jobFor(7, blocks[2])};
    TsoIeFullProcessAudioResult results[3] = {};
    ASSERT_EQ(batch(engine, jobs.data(), 3, results), 1);
    for (std::size_t k = 0; k < 3; ++k) {
      TsoIeFullProcessAudioResult direct{};
      TsoIeFullPlayhead playhead{};
      playhead.bpm = 120.0;
      process(single, jobs[k].lane, expected[k].left.data(), expected[k].right.data(), &playhead, &direct);
      // Compared for equality, without a tolerance: spreading lanes over a batch must not change a
      // single sample.
      EXPECT_EQ(blocks[k].left, expected[k].left) << k;
      EXPECT_EQ(blocks[k].right, expected[k].right) << k;
      EXPECT_EQ(results[k].trackCompressorOutputGain, direct.trackCompressorOutputGain);
    }
  }
  slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(single);

  // An empty batch is a success and needs no arrays, while a negative count is refused.
  EXPECT_EQ(batch(engine, nullptr, 0, nullptr), 1);
  EXPECT_EQ(batch(engine, nullptr, -1, nullptr), 0);
  Block a;
  Block b;
  // In each refused case block a belongs to the first job, which is valid by itself. If the
  // samples still equal this copy, the whole array was checked before a lane was run.
  const std::vector<float> untouched = a.left;
  struct Case {
    const char* name;
    std::vector<TsoIeFullLaneJob> jobs;
  };
  TsoIeFullLaneJob noRight = jobFor(4, b);
  noRight.right = nullptr;
  const Case refused[] = {
      {"same lane twice", {jobFor(3, a), jobFor(3, b)}},
      {"negative lane", {jobFor(2, a), jobFor(-1, b)}},
      {"no right channel", {jobFor(2, a), noRight}},
  };
  for (const Case& entry : refused) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(batch(engine, entry.jobs.data(), int(entry.jobs.size()), nullptr), 0);
    EXPECT_EQ(a.left, untouched);
  }
}

// One bad sample goes into each channel at a different position. The batch still reports success,
// and no NaN or infinity may reach the caller's buffers.
TEST_F(EngineEntries, NaNAndInfiniteSamplesLeaveALaneAsZeros) {
  Block block;
  block.left[5] = std::numeric_limits<float>::quiet_NaN();
  block.right[9] = std::numeric_limits<float>::infinity();
  TsoIeFullLaneJob job = jobFor(1, block);
  ASSERT_EQ(slot<TsoIeFullProcessAudioBatchFn>(TSO_IE_FULL_PROCESS_AUDIO_BATCH)(engine, &job, 1, nullptr), 1);
  for (std::size_t i = 0; i < 2048; ++i) {
    ASSERT_TRUE(std::isfinite(block.left[i])) << i;
    ASSERT_TRUE(std::isfinite(block.right[i])) << i;
  }
}

// The set entry returns nothing, so the first half only shows that odd records are taken without
// harm to the handle. The second half sends one real change and follows its effect through the
// latency entry.
TEST_F(EngineEntries, ParameterChangesNeedAKeyAndADashedLowerCasePluginId) {
  const auto set = slot<TsoIeFullSetParametersFn>(TSO_IE_FULL_SET_PARAMETERS);
  // In order: a track key, an effect-block key, no key at all, an id with capital letters, an id
  // without dashes, and a well-formed id that no loaded plug-in has.
  const TsoIeFullParameterChange changes[] = {
      {"track_compressor_amount", nullptr, nullptr, 0.5f},
      {nullptr, "effect_block_dry_wet", nullptr, 0.25f},
      {nullptr, nullptr, nullptr, 1.0f},
      {"x", nullptr, "ABCDEF00-0000-4000-8000-000000000001", 1.0f},
      {"x", nullptr, "abcdef0000004000800000000000001", 1.0f},
      {"gain", nullptr, "abcdef00-0000-4000-8000-000000000001", 1.0f},
  };
  set(engine, 0, changes, 6);
  set(engine, 0, nullptr, 0);
  // The built-in values reach the lane: its limiter switched on adds its latency.
  const TsoIeFullParameterChange limiter[] = {{"production_effects_limiter_enabled", nullptr, nullptr, 1.0f}};
  set(engine, 0, limiter, 1);
  Block block;
  TsoIeFullPlayhead playhead{};
  // One block is run with the new value before the latency is asked for. The null result pointer
  // shows that a caller need not take the meter values.
  slot<TsoIeFullProcessAudioFn>(TSO_IE_FULL_PROCESS_AUDIO)(engine, 0, block.left.data(), block.right.data(), &playhead,
                                                          nullptr);
  std::int32_t mixer = -1;
  std::int32_t master = -1;
  // The second argument names the master lane, and -1 names none, so lane 0 counts among the mixer
  // lanes and its 1023 appears there. With 0 as master, the same 1023 moves to the other output
  // and the mixer value falls to 0.
  slot<TsoIeFullInitializeProcessAudioFn>(TSO_IE_FULL_INITIALIZE_PROCESS_AUDIO)(engine, -1, &mixer, &master);
  EXPECT_EQ(mixer, 1023);
  EXPECT_EQ(master, 0);
  slot<TsoIeFullInitializeProcessAudioFn>(TSO_IE_FULL_INITIALIZE_PROCESS_AUDIO)(engine, 0, &mixer, &master);
  EXPECT_EQ(mixer, 0);
  EXPECT_EQ(master, 1023);
  slot<TsoIeFullInitializeProcessAudioFn>(TSO_IE_FULL_INITIALIZE_PROCESS_AUDIO)(engine, 0, nullptr, nullptr);
}

// Walks the counts of lane 9 through matched and unmatched calls, then uses a blocking load to
// show from outside that the count is right.
TEST_F(EngineEntries, OutsideEntriesPairAndAnUnmatchedExitChangesNothing) {
  const auto enter = slot<TsoIeFullEnterLaneFn>(TSO_IE_FULL_ENTER_LANE);
  const auto exit = slot<TsoIeFullExitLaneFn>(TSO_IE_FULL_EXIT_LANE);
  const auto refused = slot<TsoIeFullGetLaneRefusedEntriesFn>(TSO_IE_FULL_GET_LANE_REFUSED_ENTRIES);
  EXPECT_EQ(refused(engine, 9), 0);
  EXPECT_EQ(enter(engine, -1), 0);
  exit(engine, 9);  // no lane: nothing
  EXPECT_EQ(enter(engine, 9), 1);
  exit(engine, 9);
  exit(engine, 9);  // unmatched: refused, the gate's counts stay at 0
  // This entry stays open for the load below. Had the unmatched exit pushed the count to -1, this
  // call would bring it to 0 and the load would not wait at all.
  EXPECT_EQ(enter(engine, 9), 1);
  // A multi-effect load is a structural change: it waits for the outside entry, then gives up.
  char out[37] = {};
  const auto start = std::chrono::steady_clock::now();
  // The exit has to come from another thread, since this one is blocked inside the load until the
  // lane is released.
  std::thread exiter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    exit(engine, 9);
  });
  EXPECT_EQ(slot<TsoIeFullLoadMultiEffectFn>(TSO_IE_FULL_LOAD_MULTI_EFFECT)(engine, 9, kHalf.data(), int(kHalf.size()),
                                                                           nullptr, out),
            1);
  // Joined before the times are checked, so the thread is finished with the engine and with this
  // function's locals whatever the checks say.
  exiter.join();
  // It waited for the entry: the unmatched exit before did not cancel it out.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  // The lower bound of 40 ms leaves some slack under the 50 ms sleep. This upper bound shows that
  // the load went on soon after the exit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  const int lanes[] = {2, -1, 5};
  // A negative lane in the list is passed over and does not fail the call. A null list is accepted
  // too, whatever the count says.
  EXPECT_EQ(slot<TsoIeFullPrepareLanesFn>(TSO_IE_FULL_PREPARE_LANES)(engine, lanes, 3), 1);
  EXPECT_EQ(slot<TsoIeFullPrepareLanesFn>(TSO_IE_FULL_PREPARE_LANES)(engine, nullptr, 4), 1);
  EXPECT_EQ(refused(engine, 5), 0);
  EXPECT_EQ(enter(engine, 5), 1);
  exit(engine, 5);
  EXPECT_EQ(slot<TsoIeFullSetLaneThreadsFn>(TSO_IE_FULL_SET_LANE_THREADS)(engine, -1), 0);
  EXPECT_EQ(slot<TsoIeFullSetLaneThreadsFn>(TSO_IE_FULL_SET_LANE_THREADS)(engine, 2), 1);
  // Neither call returns anything to check; sizes of zero and below must simply be taken without a
  // crash.
  slot<TsoIeFullSetMaxBlockSizeFn>(TSO_IE_FULL_SET_MAX_BLOCK_SIZE)(-5);
  slot<TsoIeFullSetMaxBlockSizeFn>(TSO_IE_FULL_SET_MAX_BLOCK_SIZE)(0);
}

// An engine has one slot for a single job and one for a batch, and both draw their tickets from
// the same counter. A slot and its lanes stay taken until the ticket is collected, even if the
// audio is long finished, which is why the refusals below do not depend on timing.
TEST_F(EngineEntries, AsynchronousSlotsAreCollectedByTheirTickets) {
  const auto async = slot<TsoIeFullProcessAudioAsyncFn>(TSO_IE_FULL_PROCESS_AUDIO_ASYNC);
  const auto wait = slot<TsoIeFullWaitProcessAudioFn>(TSO_IE_FULL_WAIT_PROCESS_AUDIO);
  const auto batchAsync = slot<TsoIeFullProcessAudioBatchAsyncFn>(TSO_IE_FULL_PROCESS_AUDIO_BATCH_ASYNC);
  const auto batchWait = slot<TsoIeFullWaitProcessAudioBatchFn>(TSO_IE_FULL_WAIT_PROCESS_AUDIO_BATCH);
  Block master;
  TsoIeFullLaneJob masterJob = jobFor(0, master);
  EXPECT_EQ(async(engine, &masterJob), 1u);
  EXPECT_EQ(async(engine, &masterJob), 0u);  // still in flight
  std::vector<Block> blocks(3);
  std::vector<TsoIeFullLaneJob> jobs{jobFor(1, blocks[0]), jobFor(2, blocks[1]), jobFor(3, blocks[2])};
  // Ticket 2 follows ticket 1 although a job was refused in between: a refusal returns 0 and uses
  // up no number.
  EXPECT_EQ(batchAsync(engine, jobs.data(), 3), 2u);
  // A batch naming the lane of the job still in flight would run that lane on two threads.
  std::vector<TsoIeFullLaneJob> withMaster{jobFor(0, blocks[0])};
  EXPECT_EQ(slot<TsoIeFullProcessAudioBatchFn>(TSO_IE_FULL_PROCESS_AUDIO_BATCH)(engine, withMaster.data(), 1, nullptr),
            0);
  // The thread count cannot change while work is uncollected. With nothing in flight the same call
  // is expected to return 1.
  EXPECT_EQ(slot<TsoIeFullSetLaneThreadsFn>(TSO_IE_FULL_SET_LANE_THREADS)(engine, 2), 0);
  // Neither is a single block on a lane that either slot holds: it comes back as a refused block.
  const auto process = slot<TsoIeFullProcessAudioFn>(TSO_IE_FULL_PROCESS_AUDIO);
  Block single;
  TsoIeFullPlayhead playhead{};
  playhead.bpm = 120.0;
  // Lane 0 is held by the single job and lane 2 by the batch, so both slots are tested for the
  // lanes they keep.
  for (const int held : {0, 2}) {
    // Filled with -1 so that a zero read back must have been written by the refused call.
    TsoIeFullProcessAudioResult refused{-1.0f, -1.0f, -1.0f, -1.0f};
    process(engine, held, single.left.data(), single.right.data(), &playhead, &refused);
    EXPECT_EQ(refused.trackCompressorOutputGain, 0.0f) << held;
    EXPECT_EQ(refused.limiterOutputGain, 0.0f) << held;
  }
  TsoIeFullProcessAudioResult free{};
  process(engine, 4, single.left.data(), single.right.data(), &playhead, &free);
  // A gain below zero shows that the compressor worked on the block. Lane 4 is in neither slot, so
  // it can be processed while both are busy.
  EXPECT_LT(free.trackCompressorOutputGain, 0.0f);
  TsoIeFullProcessAudioResult result{};
  // A ticket that was never handed out is refused and disturbs nothing, since ticket 1 can still
  // be collected right after. Once collected, it is refused as well.
  EXPECT_EQ(wait(engine, 7, &result), 0);
  EXPECT_EQ(wait(engine, 1, &result), 1);
  EXPECT_LT(result.trackCompressorOutputGain, 0.0f);
  EXPECT_EQ(wait(engine, 1, &result), 0);
  // The free job slot takes no lane of the batch still in flight.
  TsoIeFullLaneJob batchLane = jobFor(2, single);
  EXPECT_EQ(async(engine, &batchLane), 0u);
  TsoIeFullProcessAudioResult first[1] = {};
  // There is room for one result although the batch has three lanes. The batch is still collected
  // as a whole, so asking again gives 0.
  EXPECT_EQ(batchWait(engine, 2, first, 1), 1);
  EXPECT_LT(first[0].trackCompressorOutputGain, 0.0f);
  EXPECT_EQ(batchWait(engine, 2, first, 1), 0);
  // Both slots are free again, and lane 0 with them. The refused attempt on lane 2 used no number,
  // so this ticket is 3.
  EXPECT_EQ(async(engine, &masterJob), 3u);

  // The latency variant reports the lane's latency measured after its block.
  const TsoIeFullParameterChange limiter[] = {{"production_effects_limiter_enabled", nullptr, nullptr, 1.0f}};
  slot<TsoIeFullSetParametersFn>(TSO_IE_FULL_SET_PARAMETERS)(engine, 5, limiter, 1);
  Block limited;
  TsoIeFullLaneJob limitedJob = jobFor(5, limited);
  // Frees the single-job slot for the next call; a null result pointer is enough when the values
  // are not wanted.
  EXPECT_EQ(wait(engine, 3, nullptr), 1);
  const std::uint32_t ticket =
      slot<TsoIeFullProcessAudioAsyncFn>(TSO_IE_FULL_PROCESS_AUDIO_ASYNC_INITIALIZE_NEXT)(engine, &limitedJob);
  // The variant that also measures latency shares the slot and the ticket counter with the plain
  // one, hence 4 after 3.
  ASSERT_EQ(ticket, 4u);
  std::int32_t hasLatency = -1;
  std::int32_t latency = -1;
  EXPECT_EQ(slot<TsoIeFullWaitProcessAudioLatencyFn>(TSO_IE_FULL_WAIT_PROCESS_AUDIO_LATENCY)(engine, ticket, nullptr,
                                                                                             &hasLatency, &latency),
            1);
  EXPECT_EQ(hasLatency, 1);
  EXPECT_EQ(latency, 1023);
  EXPECT_EQ(slot<TsoIeFullInitializeMasterLatencyFn>(TSO_IE_FULL_INITIALIZE_MASTER_LATENCY)(engine, 5), 1023);
  // Lane 40 has not been used in this test, and asking about it gives 0 and no error.
  EXPECT_EQ(slot<TsoIeFullInitializeMasterLatencyFn>(TSO_IE_FULL_INITIALIZE_MASTER_LATENCY)(engine, 40), 0);
}

// The queue holds up to two batches, run in the order they came and collected oldest first.
// Waiting for one batch also returns the latency set-up for what follows it, so a caller can
// compensate without a separate call between blocks.
TEST_F(EngineEntries, QueuedBatchesRunInOrderAndReportTheNextSetUp) {
  const auto queue = slot<TsoIeFullQueueProcessAudioBatchFn>(TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH);
  const auto queueMixer = slot<TsoIeFullQueueProcessAudioBatchFn>(TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH_MIXER);
  const auto wait = slot<TsoIeFullWaitQueuedProcessAudioBatchFn>(TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH);
  const auto waitMixer =
      slot<TsoIeFullWaitQueuedProcessAudioBatchMixerFn>(TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH_MIXER);
  // Lane 2 gets a limiter (1023) through the parameter changes of the first batch.
  std::vector<Block> a(2);
  std::vector<Block> b(2);
  const TsoIeFullParameterChange limiter[] = {{"production_effects_limiter_enabled", nullptr, nullptr, 1.0f}};
  std::vector<TsoIeFullLaneJob> first{jobFor(1, a[0]), jobFor(2, a[1])};
  // The changes travel with the job and are applied when the batch runs, so the array has to stay
  // alive until then.
  first[1].parameterChanges = limiter;
  first[1].parameterChangeCount = 1;
  std::vector<TsoIeFullLaneJob> second{jobFor(1, b[0]), jobFor(2, b[1])};
  // The last argument is the master lane, here 0. Lane 2 is therefore a mixer lane, and its
  // limiter will count in the mixer latency.
  const std::uint32_t ticketA = queue(engine, first.data(), 2, 0);
  const std::uint32_t ticketB = queue(engine, second.data(), 2, 0);
  EXPECT_EQ(ticketA, 1u);
  EXPECT_EQ(ticketB, 2u);
  EXPECT_EQ(queue(engine, second.data(), 2, 0), 0u);  // two uncollected already
  // While the queue holds batches, the unqueued batch slot and the mixer set-up entry are refused
  // too, because they would touch lanes that the queue is still going to run.
  EXPECT_EQ(slot<TsoIeFullProcessAudioBatchAsyncFn>(TSO_IE_FULL_PROCESS_AUDIO_BATCH_ASYNC)(engine, second.data(), 2),
            0u);
  EXPECT_EQ(slot<TsoIeFullInitializeMixerFn>(TSO_IE_FULL_INITIALIZE_MIXER)(engine, 0, nullptr), 0);
  EXPECT_EQ(wait(engine, ticketB, nullptr, 0, nullptr, nullptr, nullptr), 0);  // only the oldest
  // A plain ticket cannot be collected through the mixer form. Neither this refusal nor the one
  // before it uses up the ticket, which the next wait for A depends on.
  EXPECT_EQ(waitMixer(engine, ticketA, nullptr, 0, nullptr, nullptr), 0);

  std::int32_t has = -1;
  std::int32_t mixer = -1;
  std::int32_t master = -1;
  TsoIeFullProcessAudioResult results[2] = {};
  ASSERT_EQ(wait(engine, ticketA, results, 2, &has, &mixer, &master), 1);
  // A's wait reports B's set-up, made after A's changes switched the limiter on and A ran.
  EXPECT_EQ(has, 1);
  EXPECT_EQ(mixer, 1023);
  EXPECT_EQ(master, 0);
  EXPECT_LT(results[1].trackCompressorOutputGain, 0.0f);
  // B has no batch behind it and still reports a set-up: it depends on the master lane given at
  // queueing, not on a successor being there.
  ASSERT_EQ(wait(engine, ticketB, nullptr, 0, &has, &mixer, &master), 1);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(mixer, 1023);

  // A mixer batch with master lane 2: the other lanes' largest latency, no master latency.
  std::vector<TsoIeFullLaneJob> mixed{jobFor(1, a[0])};
  const std::uint32_t ticketC = queueMixer(engine, mixed.data(), 1, 2);
  EXPECT_EQ(ticketC, 3u);
  // Only C is uncollected, so there is room for a second batch; the refusal comes from the kind of
  // batch alone.
  EXPECT_EQ(queue(engine, mixed.data(), 1, 0), 0u);  // plain and mixer never share the queue
  master = -7;
  ASSERT_EQ(waitMixer(engine, ticketC, nullptr, 0, &has, &mixer), 1);
  EXPECT_EQ(has, 1);
  // Lane 2 still has its 1023, but as the master it is left out, and lane 1 adds nothing, so the
  // largest mixer latency is 0.
  EXPECT_EQ(mixer, 0);
  std::vector<TsoIeFullLaneJob> plain{jobFor(1, a[0])};
  // C has been collected, so the queue is empty and takes plain batches again. A master lane of -1
  // asks for no set-up.
  const std::uint32_t ticketD = queue(engine, plain.data(), 1, -1);
  ASSERT_EQ(wait(engine, ticketD, nullptr, 0, &has, &mixer, &master), 1);
  EXPECT_EQ(has, 0);
  // The marker set before C is still there: when no set-up is reported, the master output is not
  // written.
  EXPECT_EQ(master, -7);
}

// Destroys a handle with two uncollected batches. Both have to be run and finished before the call
// returns, since the blocks belong to the caller, who may free them next.
TEST_F(EngineEntries, DestroyingAHandleRunsItsQueuedBatchesFirst) {
  std::vector<Block> blocks(2);
  // One copy serves for both blocks, because they are constructed alike and start with the same
  // samples.
  const std::vector<float> before = blocks[0].left;
  std::vector<TsoIeFullLaneJob> first{jobFor(1, blocks[0])};
  std::vector<TsoIeFullLaneJob> second{jobFor(1, blocks[1])};
  TsoIeFullEngine* other = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE)();
  // A full compressor amount makes the output differ from the input, so a changed block shows that
  // its batch really ran. The second batch carries no change of its own and works with the value
  // set by the first.
  const TsoIeFullParameterChange amount[] = {{"track_compressor_amount", nullptr, nullptr, 1.0f}};
  first[0].parameterChanges = amount;
  first[0].parameterChangeCount = 1;
  EXPECT_NE(slot<TsoIeFullQueueProcessAudioBatchFn>(TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH)(other, first.data(), 1, -1),
            0u);
  EXPECT_NE(slot<TsoIeFullQueueProcessAudioBatchFn>(TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH)(other, second.data(), 1, -1),
            0u);
  slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(other);
  EXPECT_NE(blocks[0].left, before);
  EXPECT_NE(blocks[1].left, before);
}

// Goes from no host, through two failed starts, to a running one, and checks what each state
// answers.
TEST_F(EngineEntries, ThePluginHostStartsOnceAndReportsItsStatus) {
  const auto start = slot<TsoIeFullStartPluginHostFn>(TSO_IE_FULL_START_PLUGIN_HOST);
  const auto status = slot<TsoIeFullGetPluginHostStatusFn>(TSO_IE_FULL_GET_PLUGIN_HOST_STATUS);
  EXPECT_EQ(slot<TsoIeFullRestartPluginHostFn>(TSO_IE_FULL_RESTART_PLUGIN_HOST)(engine), 0);
  // Larger than the 336 bytes asked for and filled with 0xab, so both a byte that was not cleared
  // and a write past the given size become visible.
  std::vector<unsigned char> record(400, 0xab);
  status(engine, record.data(), 336);
  EXPECT_TRUE(std::all_of(record.begin(), record.begin() + 336, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(record[336], 0xab);
  std::fill(record.begin(), record.end(), 0xab);
  // The size argument limits the write: with 16, bytes 0 to 15 are cleared and byte 16 keeps its
  // mark. A caller with a shorter record is not overrun.
  status(engine, record.data(), 16);
  EXPECT_EQ(record[15], 0);
  EXPECT_EQ(record[16], 0xab);
  status(engine, nullptr, 336);

  ::unsetenv("TSO_PLUGIN_HOST_PATH");
  std::string text = "unset";
  // Without a path the entry turns to the environment variable, removed just above so that the
  // outcome does not depend on the machine. The reason for a failure arrives through the text
  // callback.
  EXPECT_EQ(start(engine, nullptr, keepText, &text), 0);
  EXPECT_EQ(text, "No plugin host path given, and the environment variable TSO_PLUGIN_HOST_PATH is not set");
  EXPECT_EQ(start(engine, "/nowhere/host", keepText, &text), 0);
  EXPECT_EQ(text, "The plugin host executable was not found: /nowhere/host");

  ASSERT_EQ(start(engine, program().c_str(), keepText, &text), 1) << text;
  EXPECT_EQ(text, "");
  text = "unset";
  // The same missing path that failed a moment ago now succeeds with an empty message: once a host
  // is running, a further start reports success and does not look at the path.
  EXPECT_EQ(start(engine, "/nowhere/host", keepText, &text), 1);
  EXPECT_EQ(text, "");
  TsoIeFullPluginHostStatus running{};
  status(engine, &running, int(sizeof running));
  EXPECT_TRUE(running.state == 1 || running.state == 4) << running.state;
  EXPECT_GE(running.epoch, 1);
  slot<TsoIeFullSetPluginHostWorkgroupFn>(TSO_IE_FULL_SET_PLUGIN_HOST_WORKGROUP)(engine, nullptr);
  slot<TsoIeFullSupplyPluginHostEventCallbackFn>(TSO_IE_FULL_SUPPLY_PLUGIN_HOST_EVENT_CALLBACK)(engine, nullptr,
                                                                                               nullptr);
  // The same call gave 0 at the start of the test, when there was no host to restart.
  EXPECT_EQ(slot<TsoIeFullRestartPluginHostFn>(TSO_IE_FULL_RESTART_PLUGIN_HOST)(engine), 1);
}

// Separates two kinds of failure. A proper request that finds no host is answered through the
// callback with a JSON error, while a malformed request is refused with 0 and the callback stays
// silent.
TEST_F(EngineEntries, WithoutAHostLoadsAnswerThatItIsNotRunning) {
  const TempFolder list;
  slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY)(list.file.getFullPathName().toRawUTF8());
  Wanted gain("TsoGain");
  std::string text = "unset";
  const auto load = slot<TsoIeFullLoadPluginFn>(TSO_IE_FULL_LOAD_PLUGIN);
  EXPECT_EQ(load(engine, 1, &gain.record, nullptr, keepText, &text), 0);
  EXPECT_EQ(text, "{\"errorMessage\": \"The plugin host is not running\"}");
  text = "unset";
  EXPECT_EQ(load(engine, -1, &gain.record, nullptr, keepText, &text), 0);
  EXPECT_EQ(load(engine, 1, nullptr, nullptr, keepText, &text), 0);
  // Still the marker, so neither the negative lane nor the null record led to a callback.
  EXPECT_EQ(text, "unset");

  const auto loadAsync = slot<TsoIeFullLoadPluginAsyncFn>(TSO_IE_FULL_LOAD_PLUGIN_ASYNC);
  Completions completions;
  EXPECT_EQ(loadAsync(engine, -1, &gain.record, nullptr, keepCompletion, &completions), 0u);
  EXPECT_EQ(loadAsync(nullptr, 1, &gain.record, nullptr, keepCompletion, &completions), 0u);
  // The ticket is given although the load fails, and the completion has already been delivered
  // when the call returns: no events are pumped before it is checked. A caller must therefore be
  // ready for a completion that comes before it knows the ticket.
  EXPECT_EQ(loadAsync(engine, 1, &gain.record, nullptr, keepCompletion, &completions), 1u);
  // A load without a callback is accepted and takes the next number; it adds nothing to the list
  // checked below.
  EXPECT_EQ(loadAsync(engine, 2, &gain.record, nullptr, nullptr, nullptr), 2u);
  ASSERT_EQ(completions.seen.size(), 1u);
  EXPECT_EQ(completions.seen[0].first, 1u);
  EXPECT_EQ(completions.seen[0].second, "{\"errorMessage\": \"The plugin host is not running\"}");
  EXPECT_EQ(slot<TsoIeFullSetPluginStateFn>(TSO_IE_FULL_SET_PLUGIN_STATE)(engine, 1, nullptr, "no dot"), 0);
  slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY)(nullptr);
}

// Runs a real plug-in in a separate host process from load to removal. It covers the shape of the
// load answer, the audio path, the state text and the return after the host is killed.
TEST_F(EngineEntries, ARealPluginLoadsProcessesKeepsItsStateAndSurvivesAHostCrash) {
  const TempFolder list;
  slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY)(list.file.getFullPathName().toRawUTF8());
  std::vector<std::string> events;
  // Supplied before the host starts, so that no event from it is missed.
  slot<TsoIeFullSupplyPluginHostEventCallbackFn>(TSO_IE_FULL_SUPPLY_PLUGIN_HOST_EVENT_CALLBACK)(engine, keepEvent,
                                                                                               &events);
  std::string text;
  ASSERT_EQ(slot<TsoIeFullStartPluginHostFn>(TSO_IE_FULL_START_PLUGIN_HOST)(engine, program().c_str(), keepText, &text),
            1)
      << text;
  Wanted gain("TsoGain");
  ASSERT_EQ(slot<TsoIeFullLoadPluginFn>(TSO_IE_FULL_LOAD_PLUGIN)(engine, 0, &gain.record, nullptr, keepText, &text), 1)
      << text;
  const juce::var loaded = juce::JSON::parse(juce::String(text));
  const juce::String id = loaded["pluginId"].toString();
  ASSERT_EQ(id.length(), 36);
  // The order of the members is checked in the raw text, since looking them up by name in the
  // parsed value would not show it.
  EXPECT_TRUE(juce::String(text).startsWith("{\"errorMessage\": \"\", \"pluginId\": "));
  EXPECT_LT(juce::String(text).indexOf("\"parameterLayout\""), juce::String(text).indexOf("\"description\""));
  EXPECT_EQ(loaded["description"]["pluginName"].toString(), "TsoGain");
  EXPECT_TRUE(bool(loaded["description"]["isStereo"]));
  ASSERT_EQ(slot<TsoIeFullEnablePluginProcessingFn>(TSO_IE_FULL_ENABLE_PLUGIN_PROCESSING)(engine, 0, id.toRawUTF8(), 1),
            1);

  // Offline: each block comes back from the host before the entry returns.
  slot<TsoIeFullSetOfflineRenderFn>(TSO_IE_FULL_SET_OFFLINE_RENDER)(engine, 1);
  const auto process = slot<TsoIeFullProcessAudioFn>(TSO_IE_FULL_PROCESS_AUDIO);
  TsoIeFullPlayhead playhead{};
  for (int round = 0; round < 2; ++round) {
    Block withPlugin(0.5f);
    Block without(0.5f);
    process(engine, 0, withPlugin.left.data(), withPlugin.right.data(), &playhead, nullptr);
    // Lane 1 has no plug-in and gets the same input, so it carries whatever the built-in
    // processing does. Comparing the two leaves the plug-in's gain of one half as the difference.
    process(engine, 1, without.left.data(), without.right.data(), &playhead, nullptr);
    for (std::size_t i = 0; i < 2048; i += 97) ASSERT_NEAR(withPlugin.left[i], 0.5f * without.left[i], 1e-5f) << i;
  }

  std::string state;
  const auto getState = slot<TsoIeFullGetPluginStateFn>(TSO_IE_FULL_GET_PLUGIN_STATE);
  const auto setState = slot<TsoIeFullSetPluginStateFn>(TSO_IE_FULL_SET_PLUGIN_STATE);
  ASSERT_EQ(getState(engine, 0, id.toRawUTF8(), keepText, &state), 1);
  // The state goes back exactly as it was received, which has to be accepted.
  EXPECT_EQ(setState(engine, 0, id.toRawUTF8(), state.c_str()), 1);
  state = "unchanged";
  // An unknown plug-in gives 0 and no callback, so the text keeps its marker.
  EXPECT_EQ(getState(engine, 0, "00000000-0000-4000-8000-00000000beef", keepText, &state), 0);
  EXPECT_EQ(state, "unchanged");
  // A state text is taken only whole: bad characters or a wrong length refuse it.
  for (const char* bad : {"8.AAAA!!AAAA", "8.AA", "x.AAAA", ".AAAA"})
    EXPECT_EQ(setState(engine, 0, id.toRawUTF8(), bad), 0) << bad;

  // The host killed: the lane reports the crash and the plug-in comes back.
  TsoIeFullPluginHostStatus host{};
  slot<TsoIeFullGetPluginHostStatusFn>(TSO_IE_FULL_GET_PLUGIN_HOST_STATUS)(engine, &host, int(sizeof host));
  // Must hold before the kill: a pid of 0 would send the signal to this program's own process
  // group.
  ASSERT_GT(host.pid, 0);
  ASSERT_EQ(::kill(host.pid, SIGKILL), 0);
  slot<TsoIeFullSetOfflineRenderFn>(TSO_IE_FULL_SET_OFFLINE_RENDER)(engine, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Looks for a piece of text in the collected events. The callers include the quotation marks, so
  // the word has to stand as a whole JSON string.
  const auto has = [&events](const char* type) {
    return std::any_of(events.begin(), events.end(),
                       [type](const std::string& event) { return event.find(type) != std::string::npos; });
  };
  // Keeps the lane running and the events pumped while the plug-in comes back, and ends as soon as
  // the event is seen. The deadline of 10 seconds turns a host that never recovers into a failed
  // check instead of an endless loop.
  while (std::chrono::steady_clock::now() < deadline && !has("\"recovered\"")) {
    Block block;
    process(engine, 0, block.left.data(), block.right.data(), &playhead, nullptr);
    slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS)();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(has("\"crashed\"")) << juce::StringArray(juce::String(events.empty() ? "" : events.front())).joinIntoString("");
  EXPECT_TRUE(has("\"recovered\""));
  // The id from before the crash still finds the plug-in, so a caller need not learn a new one
  // after a recovery. The second removal finds nothing.
  EXPECT_EQ(slot<TsoIeFullRemovePluginFn>(TSO_IE_FULL_REMOVE_PLUGIN)(engine, 0, id.toRawUTF8()), 1);
  EXPECT_EQ(slot<TsoIeFullRemovePluginFn>(TSO_IE_FULL_REMOVE_PLUGIN)(engine, 0, id.toRawUTF8()), 0);
  slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY)(nullptr);
}

// Runs the editor and parameter entries without a plug-in, so the answers for unknown ids and odd
// arguments can be told from the answers for built-in parameters.
TEST_F(EngineEntries, EditorAndParameterEntriesCheckTheirArguments) {
  const auto setVisibility = slot<TsoIeFullSetPluginGuiVisibilityFn>(TSO_IE_FULL_SET_PLUGIN_GUI_VISIBILITY);
  const char* unknown = "00000000-0000-4000-8000-00000000beef";
  EXPECT_EQ(setVisibility(engine, 1, unknown, 3), 0);
  EXPECT_EQ(setVisibility(engine, 1, unknown, -1), 0);
  EXPECT_EQ(setVisibility(engine, 1, unknown, 1), 0);  // the in-process group holds no plug-in
  // Reading and toggling answer -1 for an unknown plug-in, because 0 would be a valid visibility.
  // Setting it answers 0 above.
  EXPECT_EQ(slot<TsoIeFullGetPluginGuiVisibilityFn>(TSO_IE_FULL_GET_PLUGIN_GUI_VISIBILITY)(engine, 1, unknown), -1);
  EXPECT_EQ(slot<TsoIeFullTogglePluginGuiVisibilityFn>(TSO_IE_FULL_TOGGLE_PLUGIN_GUI_VISIBILITY)(engine, 1, unknown),
            -1);
  slot<TsoIeFullHideAllPluginGuisFn>(TSO_IE_FULL_HIDE_ALL_PLUGIN_GUIS)(engine);
  slot<TsoIeFullRestorePluginGuiVisibilityFn>(TSO_IE_FULL_RESTORE_PLUGIN_GUI_VISIBILITY)(engine, 1);
  slot<TsoIeFullBringPluginEditorsToFrontFn>(TSO_IE_FULL_BRING_PLUGIN_EDITORS_TO_FRONT)(engine);
  slot<TsoIeFullSetPluginEditorsHiddenFn>(TSO_IE_FULL_SET_PLUGIN_EDITORS_HIDDEN)(engine, 0);

  const auto layout = slot<TsoIeFullGetParameterLayoutFn>(TSO_IE_FULL_GET_PARAMETER_LAYOUT);
  std::string text = "unset";
  // A kind of 4 is refused, and kind 1 is refused for a plug-in that is not there. In both cases
  // the text callback is not called.
  EXPECT_EQ(layout(engine, 1, 4, nullptr, keepText, &text), 0);
  EXPECT_EQ(layout(engine, 1, 1, unknown, keepText, &text), 0);
  EXPECT_EQ(text, "unset");
  ASSERT_EQ(layout(engine, 1, 0, nullptr, keepText, &text), 1);
  const juce::var parameters = juce::JSON::parse(juce::String(text));
  ASSERT_TRUE(parameters.isArray());
  // Needed because the checks in the loop run only for the matching parameter; without the flag, a
  // layout that lacked it would pass.
  bool enabled = false;
  for (const juce::var& parameter : *parameters.getArray())
    if (parameter["parameterId"].toString() == "effect_block_enabled") {
      enabled = true;
      EXPECT_EQ(int(parameter["type"]), 2);
      // JUCE parses a number written without a decimal point as an integer, so this checks how the
      // minimum is written and not just its value.
      EXPECT_TRUE(parameter["min"].isInt() || parameter["min"].isInt64());
    }
  EXPECT_TRUE(enabled) << text;
  EXPECT_EQ(layout(engine, 1, 2, nullptr, keepText, &text), 1);
  EXPECT_NE(text.find("production_effects_limiter_enabled"), std::string::npos);

  const auto value = slot<TsoIeFullGetParameterValueFn>(TSO_IE_FULL_GET_PARAMETER_VALUE);
  const TsoIeFullParameterChange amount[] = {{"track_compressor_amount", nullptr, nullptr, 0.75f}};
  slot<TsoIeFullSetParametersFn>(TSO_IE_FULL_SET_PARAMETERS)(engine, 1, amount, 1);
  float read = -1.0f;
  // Read straight after the set, with no block processed in between: the entry returns the value
  // that was set, not one the audio has caught up with.
  EXPECT_EQ(value(engine, 1, nullptr, "track_compressor_amount", &read), 1);
  EXPECT_FLOAT_EQ(read, 0.75f);
  // An empty plug-in id is taken like a null one, and the value pointer may be null.
  EXPECT_EQ(value(engine, 1, "", "track_compressor_amount", nullptr), 1);
  // An unknown parameter still counts as a success and reads as 0, so the return value alone does
  // not show that the parameter exists.
  EXPECT_EQ(value(engine, 1, nullptr, "nothing", &read), 1);
  EXPECT_EQ(read, 0.0f);
  text = "unset";
  // Unlike the layout entry, this one answers an unknown plug-in with 1 and calls back with an
  // empty text, which replaces the marker.
  EXPECT_EQ(slot<TsoIeFullGetParameterValueAsTextFn>(TSO_IE_FULL_GET_PARAMETER_VALUE_AS_TEXT)(engine, 1, unknown,
                                                                                             "gain", keepText, &text),
            1);
  EXPECT_EQ(text, "");
}

// Finds the suite library relative to the build output folder, so TSO_OUT_DIR must be set in the
// environment of the test run.
std::string testSuitePath() {
  return std::string(std::getenv("TSO_OUT_DIR")) + "/../tests/multieffect/libTsoTestSuite.so";
}

// Loads a preset of the test suite into the lane: 1 when the lane has the suite.
std::int32_t loadSuitePreset(TsoIeFullEngine* engine, int lane, char* id) {
  // The preset is a zip built in memory with a single file, preset.json. The builder owns the
  // stream handed to it, and the stream keeps its own copy of the text. Level 0 stores the entry
  // uncompressed, and the fixed time keeps the archive the same from run to run.
  juce::ZipFile::Builder builder;
  const std::string json = R"({"preset": {"name": "Suite"}})";
  builder.addEntry(new juce::MemoryInputStream(json.data(), json.size(), true), 0, "preset.json",
                   juce::Time(2020, 0, 1, 0, 0));
  juce::MemoryOutputStream zip;
  builder.writeToStream(zip, nullptr);
  return slot<TsoIeFullLoadMultiEffectFn>(TSO_IE_FULL_LOAD_MULTI_EFFECT)(engine, lane, zip.getData(),
                                                                         int(zip.getDataSize()), nullptr, id);
}

// Here the multi-effect path names a library file and not a folder, and lanes load the external
// suite from it. The presets are then zips, so JSON text, which the built-in racks take, is
// refused.
TEST(FullCAbiSuite, LanesTakeTheExternalSuiteFromALibraryPath) {
  const std::string suite = testSuitePath();
  ASSERT_TRUE(juce::File(suite).existsAsFile()) << suite;
  slot<TsoIeFullSetMultiEffectFn>(TSO_IE_FULL_SET_MULTI_EFFECT)(suite.c_str());
  TsoIeFullEngine* engine = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE)();
  char id[37] = {};
  ASSERT_EQ(loadSuitePreset(engine, 0, id), 1);
  // Macro 0 at 0.25 halves the signal once the instance is on (the suite's gain is twice macro 0).
  const char* indices[] = {"0", "8"};
  // Macro 0 gives a gain of 2 * 0.25 = 0.5, and the 1.0 for index 8 switches the instance on.
  const double values[] = {0.25, 1.0};
  EXPECT_EQ(slot<TsoIeFullSetMultiEffectParametersFn>(TSO_IE_FULL_SET_MULTI_EFFECT_PARAMETERS)(engine, 0, id, indices,
                                                                                               values, 2),
            1);
  // A preset that is not a zip is refused.
  EXPECT_EQ(slot<TsoIeFullSetMultiEffectPresetFn>(TSO_IE_FULL_SET_MULTI_EFFECT_PRESET)(engine, 0, id, "{}", 2), 0);
  TsoIeFullPlayhead playhead{};
  for (int round = 0; round < 3; ++round) {
    Block with;
    Block without;
    slot<TsoIeFullProcessAudioFn>(TSO_IE_FULL_PROCESS_AUDIO)(engine, 0, with.left.data(), with.right.data(), &playhead,
                                                            nullptr);
    slot<TsoIeFullProcessAudioFn>(TSO_IE_FULL_PROCESS_AUDIO)(engine, 1, without.left.data(), without.right.data(),
                                                            &playhead, nullptr);
    // The first two rounds still have to be run, on both lanes, so that the fade moves on and the
    // reference lane keeps the same history.
    if (round < 2) continue;  // the instance fades in over the first blocks
    for (std::size_t i = 0; i < 2048; i += 101) EXPECT_NEAR(with.left[i], 0.5f * without.left[i], 2e-3f) << i;
  }
  // The engine goes first, while the suite it uses is still the one set for the process.
  slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(engine);
  slot<TsoIeFullSetMultiEffectFn>(TSO_IE_FULL_SET_MULTI_EFFECT)(nullptr);
}

// The child of the test below, run in its folder, which is also its HOME: the table's entries that
// take paths, each given a relative or "~/" path (the variable's value), end the process with 10 when
// the lane took the suite, 11 when it did not.
[[maybe_unused]] const bool pathsChildRan = [] {
  // This runs while static objects are initialised, before main. Whether the variable is present
  // decides, not what it holds, so an ordinary test run returns at once.
  const char* prefix = std::getenv("TSO_CAPI_PATHS_CHILD");
  if (prefix == nullptr) return false;
  const std::string named = prefix;
  slot<TsoIeFullInitializeLogFn>(TSO_IE_FULL_INITIALIZE_LOG)((named + "fx.log").c_str(), 1, 0, 0, 1);
  slot<TsoIeFullSetMultiEffectFn>(TSO_IE_FULL_SET_MULTI_EFFECT)((named + "suite.so").c_str());
  TsoIeFullEngine* engine = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE)();
  char id[37] = {};
  // Kept until the end, because the exit code is the only way to tell the parent whether the suite
  // was found.
  const bool loaded = loadSuitePreset(engine, 0, id) == 1;
  // A load opens the plug-in list in the scan folder, making the folder, before it finds no host.
  slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY)((named + "plugins").c_str());
  Wanted gain("TsoGain");
  std::string text;
  slot<TsoIeFullLoadPluginFn>(TSO_IE_FULL_LOAD_PLUGIN)(engine, 1, &gain.record, nullptr, keepText, &text);
  slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(engine);
  // Ends the process before main is reached, so the child never starts the tests.
  slot<TsoIeFullExitProcessNowFn>(TSO_IE_FULL_EXIT_PROCESS_NOW)(loaded ? 10 : 11);
  return true;
}();

// Relative and "~" paths given to the table's entries resolve only against a working folder and a
// HOME named in UTF-8: in a folder named in overlong UTF-8 each entry goes on as for a missing file,
// and nothing is read or made there. A new process for each case: the log, the suite and the
// settings belong to the process.
TEST(FullCAbiSuite, RelativeAndHomePathsResolveOnlyInFoldersNamedInUtf8) {
  const TempFolder base;
  const std::filesystem::path root(base.file.getFullPathName().toStdString());
  const std::filesystem::path plain = root / "plain";
  const std::filesystem::path odd = root / "Gai\xC1\xAE";
  // Both folders get the same suite file, so the folder's name is the one difference between the
  // cases.
  for (const std::filesystem::path& folder : {plain, odd}) {
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(testSuitePath(), folder / "suite.so");
  }
  for (const auto& [folder, usable] : {std::pair{plain, true}, std::pair{odd, false}}) {
    for (const char* prefix : {"", "~/"}) {
      // Made before the fork: the child only changes folder and starts the program again.
      std::vector<std::string> variables = {"HOME=" + folder.string(), "TSO_CAPI_PATHS_CHILD=" + std::string(prefix)};
      // The old HOME is left out instead of being overridden, since with two entries of one name
      // it is not certain which one the child would see. The other variables are passed on.
      for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "HOME=", 5) != 0) variables.emplace_back(*variable);
      }
      std::vector<char*> environment;
      // These pointers lead into the strings above, so the list of variables must not change any
      // more once this loop has run.
      for (std::string& variable : variables) environment.push_back(variable.data());
      environment.push_back(nullptr);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // /proc/self/exe starts this same program again, whatever the working folder is. execle
        // returns only when it fails, and the child then ends with 127, which matches neither
        // expected code.
        if (::chdir(folder.c_str()) == 0) ::execle("/proc/self/exe", "capi-paths-child", nullptr, environment.data());
        ::_exit(127);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), usable ? 10 : 11) << folder << " " << prefix;
      EXPECT_EQ(std::filesystem::exists(folder / "fx.log"), usable) << folder << " " << prefix;
      EXPECT_EQ(std::filesystem::is_directory(folder / "plugins"), usable) << folder << " " << prefix;
      // Both are removed so that the second prefix starts from the same folder as the first. The
      // one entry left must be suite.so, which shows that the child made nothing else there.
      std::filesystem::remove(folder / "fx.log");
      std::filesystem::remove_all(folder / "plugins");
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    }
  }
}

// With a host running, a load finishes later and its completion is delivered while this thread
// pumps events. The second half destroys the handle with a load still open and then listens for a
// callback that must not come.
TEST(FullCAbiLoads, ADeferredCompletionComesOnTheMessageThreadAndNotAfterItsHandleWent) {
  const TempFolder list;
  slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY)(list.file.getFullPathName().toRawUTF8());
  const auto create = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE);
  const auto destroy = slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE);
  const auto startHost = slot<TsoIeFullStartPluginHostFn>(TSO_IE_FULL_START_PLUGIN_HOST);
  const auto loadAsync = slot<TsoIeFullLoadPluginAsyncFn>(TSO_IE_FULL_LOAD_PLUGIN_ASYNC);
  Wanted gain("TsoGain");
  // Pumps until the condition holds, but for no more than about 300 * 10 ms = 3 seconds, so a
  // completion that never arrives ends in a failed check instead of a hang.
  const auto pumpUntil = [](const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i) {
      slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS)();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };

  TsoIeFullEngine* engine = create();
  std::string text;
  ASSERT_EQ(startHost(engine, program().c_str(), keepText, &text), 1) << text;
  Completions completions;
  const std::uint32_t ticket = loadAsync(engine, 0, &gain.record, nullptr, keepCompletion, &completions);
  ASSERT_EQ(ticket, 1u);
  pumpUntil([&] { return !completions.seen.empty(); });
  ASSERT_EQ(completions.seen.size(), 1u);
  EXPECT_EQ(completions.seen[0].first, ticket);
  EXPECT_EQ(juce::JSON::parse(juce::String(completions.seen[0].second))["errorMessage"].toString(), "");

  // A second load left pending when its handle goes reports nothing afterwards.
  Completions late;
  const std::uint32_t pending = loadAsync(engine, 1, &gain.record, nullptr, keepCompletion, &late);
  EXPECT_EQ(pending, 2u);
  // Noted before the handle goes: a completion may rightly have come during the call itself. Only
  // if none did must the list stay empty.
  const bool reportedAtOnce = !late.seen.empty();
  destroy(engine);
  // The condition is never true, so this pumps for the full 3 seconds and gives a completion that
  // was wrongly left queued the time to show up.
  pumpUntil([] { return false; });
  if (!reportedAtOnce) {
    EXPECT_TRUE(late.seen.empty());
  }
  slot<TsoIeFullSetPluginScannerDirectoryFn>(TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY)(nullptr);
}

}  // namespace
