// The effects C entry table as another module sees it: libfxrack_c.so loaded by its full path, its
// two exports, the table's layout, the barrier, the process entries, engine handles and the
// multi-effect entries on lanes with the library's own racks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>

#include "effects/capi/tso_ie_full_abi.h"

namespace {

class Library {
 public:
  Library() {
    const std::string path = std::string(std::getenv("TSO_OUT_DIR")) + "/libfxrack_c.so";
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    getAbi = reinterpret_cast<const TsoIeFullAbi* (*)()>(::dlsym(handle, "tsoIeGetFullAbi"));
    getSize = reinterpret_cast<std::uint32_t (*)()>(::dlsym(handle, "tsoIeGetFullAbiSize"));
  }
  void* handle = nullptr;
  const TsoIeFullAbi* (*getAbi)() = nullptr;
  std::uint32_t (*getSize)() = nullptr;
};

Library& library() {
  static Library loaded;
  return loaded;
}

template <typename Function>
Function slot(int index) {
  return reinterpret_cast<Function>(library().getAbi()->entries[index]);
}

const std::string kHalf =
    R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "Half", "rack": {"chain": [{"id": "t", "type": "tso.trim", "params": {"level": -6.0206}}]}})";

class TempFolder {
 public:
  TempFolder()
      : file(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("tso-capi-" + juce::String(juce::Random::getSystemRandom().nextInt64()))) {
    file.createDirectory();
  }
  ~TempFolder() { file.deleteRecursively(); }
  const juce::File file;
};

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
  EXPECT_EQ(offsetof(TsoIeFullAbi, entries) + 8 * 70, 0x238u);
  for (const int built : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 20, 21, 55})
    EXPECT_NE(tables[0]->entries[built], nullptr) << built;
}

TEST(FullCAbi, OpensTheLogAndHandlesEventsWithoutWaiting) {
  const TempFolder folder;
  const juce::File log = folder.file.getChildFile("fxrack.log");
  log.replaceWithText("old line\n");
  EXPECT_EQ(slot<TsoIeFullInitializeLogFn>(TSO_IE_FULL_INITIALIZE_LOG)(log.getFullPathName().toRawUTF8(), 3, 250, 0, 1),
            1);
  EXPECT_EQ(slot<TsoIeFullInitializeLogFn>(TSO_IE_FULL_INITIALIZE_LOG)(nullptr, 3, 250, 1, 0), 1);
  const auto start = std::chrono::steady_clock::now();
  slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS)();
  slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS_POLL)();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(FullCAbi, ExitProcessNowFlushesAndEndsWithTheCode) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::fputs("pending", stdout);
    slot<TsoIeFullExitProcessNowFn>(TSO_IE_FULL_EXIT_PROCESS_NOW)(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

class EngineEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library().handle, nullptr);
    slot<TsoIeFullSetMultiEffectFn>(TSO_IE_FULL_SET_MULTI_EFFECT)(presets.file.getFullPathName().toRawUTF8());
    engine = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE)();
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(engine);
    slot<TsoIeFullSetMultiEffectFn>(TSO_IE_FULL_SET_MULTI_EFFECT)(nullptr);
  }
  std::string load(int lane, const char* id = nullptr) {
    char out[37] = {};
    if (slot<TsoIeFullLoadMultiEffectFn>(TSO_IE_FULL_LOAD_MULTI_EFFECT)(engine, lane, kHalf.data(), int(kHalf.size()),
                                                                        id, out) == 0)
      return {};
    return out;
  }

  TempFolder presets;
  TsoIeFullEngine* engine = nullptr;
};

TEST_F(EngineEntries, HandlesAreIndependentAndDestroyingNullDoesNothing) {
  TsoIeFullEngine* other = slot<TsoIeFullCreateEngineFn>(TSO_IE_FULL_CREATE_ENGINE)();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, engine);
  EXPECT_FALSE(load(0).empty());
  slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(other);
  slot<TsoIeFullDestroyEngineFn>(TSO_IE_FULL_DESTROY_ENGINE)(nullptr);
  EXPECT_EQ(slot<TsoIeFullGetMultiEffectInstancesFn>(TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES)(engine, 0, nullptr, 0), 1);
  slot<TsoIeFullSetOfflineRenderFn>(TSO_IE_FULL_SET_OFFLINE_RENDER)(engine, 5);
  slot<TsoIeFullResetProcessingFn>(TSO_IE_FULL_RESET_PROCESSING)(engine, 3);
  slot<TsoIeFullSupplyParameterChangedCallbackFn>(TSO_IE_FULL_SUPPLY_PARAMETER_CHANGED_CALLBACK)(engine, nullptr,
                                                                                                 nullptr);
  slot<TsoIeFullResetFn>(TSO_IE_FULL_RESET)(engine);
  EXPECT_EQ(slot<TsoIeFullGetMultiEffectInstancesFn>(TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES)(engine, 0, nullptr, 0), 0);
}

TEST_F(EngineEntries, MultiEffectIdsCrossAsDashedText) {
  const std::string first = load(2);
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first, juce::String(first).toLowerCase().toStdString());
  EXPECT_EQ(first[8], '-');
  EXPECT_TRUE(load(2, first.c_str()).empty());
  char untouched[37] = "x";
  EXPECT_EQ(slot<TsoIeFullLoadMultiEffectFn>(TSO_IE_FULL_LOAD_MULTI_EFFECT)(engine, 2, kHalf.data(), int(kHalf.size()),
                                                                           first.c_str(), untouched),
            0);
  EXPECT_STREQ(untouched, "x");
  EXPECT_EQ(slot<TsoIeFullLoadMultiEffectFn>(TSO_IE_FULL_LOAD_MULTI_EFFECT)(engine, 2, kHalf.data(), int(kHalf.size()),
                                                                           nullptr, nullptr),
            1);
  load(2);

  std::vector<char> ids(37 * 2, '#');
  const auto list = slot<TsoIeFullGetMultiEffectInstancesFn>(TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES);
  EXPECT_EQ(list(engine, 2, ids.data(), 2), 3);
  EXPECT_EQ(ids[36], 0);
  EXPECT_EQ(ids[73], 0);
  std::set<std::string> listed{std::string(ids.data()), std::string(ids.data() + 37)};
  EXPECT_EQ(list(engine, 2, nullptr, 5), 3);
  EXPECT_EQ(list(engine, 2, ids.data(), -1), 3);

  EXPECT_EQ(slot<TsoIeFullSetMultiEffectPresetFn>(TSO_IE_FULL_SET_MULTI_EFFECT_PRESET)(engine, 2, first.c_str(),
                                                                                       kHalf.data(), int(kHalf.size())),
            1);
  EXPECT_EQ(slot<TsoIeFullSetMultiEffectSkipBypassedFn>(TSO_IE_FULL_SET_MULTI_EFFECT_SKIP_BYPASSED)(engine, 2,
                                                                                                   first.c_str(), 1),
            1);
  EXPECT_EQ(slot<TsoIeFullRemoveMultiEffectFn>(TSO_IE_FULL_REMOVE_MULTI_EFFECT)(engine, 2, first.c_str()), 1);
  EXPECT_EQ(slot<TsoIeFullRemoveMultiEffectFn>(TSO_IE_FULL_REMOVE_MULTI_EFFECT)(engine, 2, first.c_str()), 0);
  EXPECT_EQ(slot<TsoIeFullRemoveMultiEffectFn>(TSO_IE_FULL_REMOVE_MULTI_EFFECT)(engine, 2, nullptr), 0);
}

TEST_F(EngineEntries, MacroIndexTextsAreDigitsOnly) {
  const TempFolder folder;
  const juce::File log = folder.file.getChildFile("fxrack.log");
  slot<TsoIeFullInitializeLogFn>(TSO_IE_FULL_INITIALIZE_LOG)(log.getFullPathName().toRawUTF8(), 3, 0, 0, 1);
  const std::string id = load(1);
  const char* indices[] = {"0", "8", "9", "-1", "abc", " 4", "3x", "3", "3"};
  const double values[] = {0.5, 1.0, 0.1, 0.2, 0.3, 0.4, 0.6, 0.25, 0.75};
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
  log.readLines(lines);
  int outOfRange = 0;
  for (const juce::String& line : lines) outOfRange += line.contains("Parameter index out of range: ") ? 1 : 0;
  EXPECT_EQ(outOfRange, 4);
  for (const char* text : {": 9", ": -1", ": abc", ": 3x"})
    EXPECT_TRUE(lines.joinIntoString("\n").contains(juce::String("Parameter index out of range") + text)) << text;
}

}  // namespace
