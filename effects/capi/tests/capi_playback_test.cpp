// The playback entries of libfxrack_c.so on ALSA's null PCM: the test's own HOME holds an .asoundrc
// before the library reads the ALSA configuration. The device thread pulls from the caller; status
// reports arrive through the table's event dispatch.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>

#include "effects/capi/tso_ie_full_abi.h"

namespace {

// Exercises playback from creation to destruction through function pointers taken from the loaded
// library's table. The pull callback counts its calls in atomics, because the test thread reads
// them while the device is running. Status reports land in plain vectors, filled as pump
// dispatches events, so a test pumps after a start or stop before it looks at them. The device
// name below is both written to the ALSA configuration and asked for at the start.
constexpr const char* kNullDevice = "Tessaro capi null output";

// The hint block makes ALSA list the null PCM under the description that the tests look for. The
// random folder name keeps parallel runs apart.
struct Home {
  Home() {
    folder.createDirectory();
    folder.getChildFile(".asoundrc")
        .replaceWithText(juce::String("pcm.tsocapinull {\n  type null\n  hint {\n    show on\n    description \"") +
                         kNullDevice + "\"\n  }\n}\n");
    ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
  }
  ~Home() { folder.deleteRecursively(); }
  const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("tso-capi-playback-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
};

const TsoIeFullAbi* table() {
  // Must stay ahead of the library load, so that HOME already points at the test's configuration
  // when ALSA reads it.
  static Home home;
  static const TsoIeFullAbi* abi = [] {
    const std::string path = std::string(std::getenv("TSO_OUT_DIR")) + "/libfxrack_c.so";
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto get = reinterpret_cast<const TsoIeFullAbi* (*)()>(::dlsym(handle, "tsoIeGetFullAbi"));
    return get();
  }();
  return abi;
}

// The cast checks nothing: Function has to be the signature that belongs to the index.
template <typename Function>
Function slot(int index) {
  return reinterpret_cast<Function>(table()->entries[index]);
}

struct Source {
  std::atomic<int> pulls{0};
  std::atomic<int> lastFrames{0};
  int answer = 0;  // frames written per pull: 0 always short, -1 all asked
};

int32_t pull(void* context, float* left, float* right, int32_t frames) {
  auto* source = static_cast<Source*>(context);
  ++source->pulls;
  source->lastFrames = frames;
  for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.0f;
  // The tests here keep answer at 0, so each pull reports no frames although the buffers were
  // filled. A negative answer claims ten more than asked, 522 for 512.
  return source->answer < 0 ? frames + 10 : source->answer;
}

// Both vectors grow together, so one index finds a report's code and its text.
struct Reports {
  std::vector<int> codes;
  std::vector<std::string> texts;
};

void status(void* context, int32_t code, const char* text) {
  static_cast<Reports*>(context)->codes.push_back(code);
  static_cast<Reports*>(context)->texts.push_back(text);
}

void keepText(void* context, const char* text) { *static_cast<std::string*>(context) = text; }

// Dispatches on the calling thread, which has to be the message thread for queued reports to
// arrive.
void pump(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS)();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(FullCAbiPlayback, NeedsAPullCallbackAndTheMessageThread) {
  ASSERT_NE(table(), nullptr);
  const auto create = slot<TsoIeFullCreatePlaybackFn>(TSO_IE_FULL_CREATE_PLAYBACK);
  Source source;
  EXPECT_EQ(create(nullptr, nullptr, nullptr, nullptr), nullptr);
  // Starts as a non-null dummy, so that the null seen after the join can only come from create.
  TsoIeFullPlayback* elsewhere = reinterpret_cast<TsoIeFullPlayback*>(1);
  std::thread([&] { elsewhere = create(pull, &source, nullptr, nullptr); }).join();
  EXPECT_EQ(elsewhere, nullptr);
  slot<TsoIeFullDestroyPlaybackFn>(TSO_IE_FULL_DESTROY_PLAYBACK)(nullptr);
}

TEST(FullCAbiPlayback, PullsFromTheCallerOnTheNullDeviceAndReportsItsStatus) {
  Source source;
  Reports reports;
  TsoIeFullPlayback* playback =
      slot<TsoIeFullCreatePlaybackFn>(TSO_IE_FULL_CREATE_PLAYBACK)(pull, &source, status, &reports);
  ASSERT_NE(playback, nullptr);
  const auto getStatus = slot<TsoIeFullGetPlaybackStatusFn>(TSO_IE_FULL_GET_PLAYBACK_STATUS);
  TsoIeFullPlaybackStatus record{};
  // A value the entry has to overwrite, so the 0 below proves that it was written.
  record.bufferSize = -1;
  getStatus(playback, &record);
  EXPECT_EQ(record.state, 1);
  EXPECT_EQ(record.bufferSize, 0);
  EXPECT_EQ(record.sampleRate, 0.0);
  EXPECT_EQ(record.outputLatency, 0.0);
  EXPECT_EQ(record.underruns, 0u);
  getStatus(playback, nullptr);

  const auto devices = slot<TsoIeFullGetPlaybackDevicesFn>(TSO_IE_FULL_GET_PLAYBACK_DEVICES);
  // An unknown query must return 0 without calling back, which would replace this text.
  std::string text = "unchanged";
  EXPECT_EQ(devices(playback, 6, keepText, &text), 0);
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(devices(playback, 1, keepText, &text), 1);
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find(std::string("\"deviceType\": \"ALSA\", \"deviceName\": \"") + kNullDevice), std::string::npos)
      << text;
  // Searching backwards from position 0 can match only there, so this tests the prefix.
  EXPECT_EQ(devices(playback, 5, keepText, &text), 1);
  EXPECT_EQ(text.rfind("{\"isDefault\": true, ", 0), 0u) << text;

  ASSERT_EQ(slot<TsoIeFullStartPlaybackFn>(TSO_IE_FULL_START_PLAYBACK)(playback, "ALSA", "", kNullDevice), 1);
  // Waits for three pulls, at most 100 rounds of about 10 ms, or roughly a second.
  for (int i = 0; i < 100 && source.pulls.load() < 3; ++i) pump(10);
  EXPECT_GE(source.pulls.load(), 3);
  getStatus(playback, &record);
  EXPECT_EQ(record.state, 4);
  EXPECT_GT(record.sampleRate, 0.0);
  EXPECT_GT(record.bufferSize, 0);
  EXPECT_GE(record.underruns, 3u);  // every pull came back short
  EXPECT_EQ(devices(playback, 3, keepText, &text), 1);
  EXPECT_NE(text.find(kNullDevice), std::string::npos);

  slot<TsoIeFullStopPlaybackFn>(TSO_IE_FULL_STOP_PLAYBACK)(playback);
  pump(50);
  // Device-list reports (3) may come between; started (0) comes before stopped (1).
  const auto started = std::find(reports.codes.begin(), reports.codes.end(), 0);
  ASSERT_NE(started, reports.codes.end());
  // The offset of the code picks its text: with codes 3, 0, 1 the started report is at index 1,
  // and so is its empty text.
  EXPECT_EQ(reports.texts[std::size_t(started - reports.codes.begin())], "");
  ASSERT_FALSE(reports.codes.empty());
  EXPECT_EQ(reports.codes.back(), 1);
  EXPECT_EQ(std::count(reports.codes.begin(), reports.codes.end(), 2), 0);
  // The playback was given the addresses of source and reports, so it goes before these locals do.
  slot<TsoIeFullDestroyPlaybackFn>(TSO_IE_FULL_DESTROY_PLAYBACK)(playback);
}

TEST(FullCAbiPlayback, AnUnknownDeviceTypeFailsWithItsReason) {
  Source source;
  Reports reports;
  TsoIeFullPlayback* playback =
      slot<TsoIeFullCreatePlaybackFn>(TSO_IE_FULL_CREATE_PLAYBACK)(pull, &source, status, &reports);
  ASSERT_NE(playback, nullptr);
  EXPECT_EQ(slot<TsoIeFullStartPlaybackFn>(TSO_IE_FULL_START_PLAYBACK)(playback, "No Such Type", "", ""), 0);
  // The refusal shows at once in the return value, but its reason comes as a report that needs
  // dispatching.
  pump(30);
  ASSERT_FALSE(reports.codes.empty());
  EXPECT_EQ(reports.codes.back(), 2);
  EXPECT_FALSE(reports.texts.back().empty());
  slot<TsoIeFullDestroyPlaybackFn>(TSO_IE_FULL_DESTROY_PLAYBACK)(playback);
}

}  // namespace
