// The effects library's audio device through the real build/out/libfxrack_c.so and the shims over
// its table, played on ALSA's null PCM. The library takes the first thread that reads its table as
// its message thread; in this program that is one thread of the test's own (LibraryThread), which
// also pumps a 'caller'-mode engine, so that the engine's message thread is the library's too.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine/device/device_output.h"
#include "engine/engine/device/library_device.h"
#include "engine/engine/engine.h"
#include "engine/engine/render/block_ring.h"
#include "engine/engine/tests/alsa_null_home.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;
using testing::kNullOutput;

std::string realLibrary() { return std::filesystem::absolute(test_folders::out() / "libfxrack_c.so").string(); }

class LibraryThread {
 public:
  static LibraryThread& instance() {
    static LibraryThread thread;
    return thread;
  }

  void run(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    bool done = false;
    queue_.push_back([&] {
      work();
      std::lock_guard doneLock(mutex_);
      done = true;
      changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(lock, [&] { return done; });
  }
  DeviceOutput::MessageThread runner() {
    return [this](const std::function<void()>& work) { run(work); };
  }
  // The engine whose 'caller'-mode message queue this thread serves, or none; returns once a pump
  // of the engine served before has ended.
  void serve(Engine* engine) {
    std::unique_lock lock(mutex_);
    engine_ = engine;
    changed_.wait(lock, [this] { return !pumping_; });
  }

 private:
  LibraryThread()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          for (;;) {
            changed_.wait_for(lock, 1ms, [this] { return !queue_.empty(); });
            while (!queue_.empty()) {
              std::function<void()> work = std::move(queue_.front());
              queue_.pop_front();
              lock.unlock();
              work();
              lock.lock();
            }
            if (engine_ != nullptr) {
              Engine* engine = engine_;
              pumping_ = true;
              lock.unlock();
              engine->pump();
              lock.lock();
              pumping_ = false;
              changed_.notify_all();
            }
          }
        }) {
    thread_.detach();  // serves until the process ends, as an application's main thread would
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  Engine* engine_ = nullptr;
  bool pumping_ = false;
  std::thread thread_;
};

void onLibraryThread(const std::function<void()>& work) { LibraryThread::instance().run(work); }

// Sets what a shim answers: its table's version, the length its size export gives and the entries
// it clears (slot numbers).
bool configureShim(const std::string& shim, std::uint32_t length, const std::vector<std::int32_t>& cleared = {}) {
  bool configured = false;
  onLibraryThread([&] {
    void* handle = ::dlopen(shim.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    using Configure = bool (*)(const char*, std::uint32_t, std::uint32_t, const std::int32_t*, std::int32_t, bool);
    auto configure = reinterpret_cast<Configure>(::dlsym(handle, "tsoShimConfigure"));
    configured = configure != nullptr && configure(realLibrary().c_str(), 1, length, cleared.data(),
                                                   static_cast<std::int32_t>(cleared.size()), false);
  });
  return configured;
}

std::int32_t silentPull(void*, float* left, float* right, std::int32_t frames) {
  for (std::int32_t i = 0; i < frames; ++i) left[i] = right[i] = 0.0f;
  return frames;
}

std::string refusal(const std::string& path, int length) {
  return "the fxrack library " + path + " has no audio device: its C ABI table is " + std::to_string(length) +
         " bytes, and the device needs the live-hosting table (M5e, 576 bytes)";
}

template <typename Predicate>
bool eventually(DeviceOutput& output, Predicate predicate) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (predicate()) return true;
    output.refresh();
    std::this_thread::sleep_for(5ms);
  }
  return predicate();
}

struct Events {
  std::mutex mutex;
  std::vector<std::pair<DeviceEvent, std::string>> seen;

  DeviceOutput::Listener listener() {
    return [this](DeviceEvent event, const std::string& text) {
      std::lock_guard lock(mutex);
      seen.emplace_back(event, text);
    };
  }
  bool has(DeviceEvent event) {
    std::lock_guard lock(mutex);
    for (const auto& [kind, text] : seen) {
      if (kind == event) return true;
    }
    return false;
  }
  std::string textOf(DeviceEvent event) {
    std::lock_guard lock(mutex);
    for (const auto& [kind, text] : seen) {
      if (kind == event) return text;
    }
    return {};
  }
};

TEST(LibraryDeviceTest, OnlyALibraryWithTheFullTableOffersItsDevice) {
  const std::filesystem::path shims = test_folders::tests() / "fxrack-shim";
  const std::string shim = shims / "libtso_fxrack_shim.so";
  const std::string withoutSize = shims / "libtso_fxrack_shim_without_size.so";
  const std::string withoutTable = shims / "libtso_fxrack_shim_without_table.so";
  struct Case {
    std::string path;
    std::uint32_t length;
    std::vector<std::int32_t> cleared;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The table has the device's entries, but the size export says 520.
      {shim, 520, {}, refusal(shim, 520)},
      {withoutSize, 576, {}, refusal(withoutSize, 0)},
      {shim, 576, {TSO_IE_FULL_CREATE_PLAYBACK}, refusal(shim, 576)},
      {shim, 576, {TSO_IE_FULL_GET_PLAYBACK_STATUS}, refusal(shim, 576)},
      {withoutTable, 576, {}, "tsoIeGetFullAbi is not exported by " + withoutTable},
      {"libfxrack_c.so", 0, {}, "cannot load libfxrack_c.so"},
      {"/nonexistent/libfxrack_c.so", 0, {}, "cannot load /nonexistent/libfxrack_c.so"},
  };
  for (const Case& c : cases) {
    if (c.length != 0) {
      ASSERT_TRUE(configureShim(c.path, c.length, c.cleared)) << c.path;
    }
    std::string error;
    std::unique_ptr<LibraryDevice> device;
    onLibraryThread([&] { device = LibraryDevice::open(c.path, &silentPull, nullptr, error); });
    EXPECT_EQ(device, nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path << " " << c.length;
  }
}

TEST(LibraryDeviceTest, ALibraryThatRefusesToMakeItsDeviceSaysSo) {
  std::string error;
  // Without a pull callback, and away from the library's message thread.
  onLibraryThread([&] { EXPECT_EQ(LibraryDevice::open(realLibrary(), nullptr, nullptr, error), nullptr); });
  EXPECT_EQ(error, "the fxrack library could not create its audio device");
  error.clear();
  onLibraryThread([] {});  // the library has chosen its message thread
  EXPECT_EQ(LibraryDevice::open(realLibrary(), &silentPull, nullptr, error), nullptr);
  EXPECT_EQ(error, "the fxrack library could not create its audio device");
}

struct MixRing {
  BlockRing ring{8};
  DeviceOutput::Source source() {
    return {[this](std::span<AudioBlock> blocks) { return ring.read(blocks); }, [] { return false; }};
  }
  void put(std::uint64_t anchor, std::uint64_t sequence) {
    AudioBlock& block = ring.writable();
    for (float& sample : block.samples) sample = 0.25f;
    block.meta.anchorId = anchor;
    block.meta.sequence = sequence;
    ring.commit();
  }
};

TEST(LibraryDeviceTest, PlaysOnTheAlsaNullDeviceAndReportsItsStartAndStop) {
  MixRing mix;
  std::string error;
  std::unique_ptr<DeviceOutput> output =
      DeviceOutput::open(mix.source(), {}, LibraryThread::instance().runner(), realLibrary(), error);
  ASSERT_NE(output, nullptr) << error;
  EXPECT_TRUE(output->hasLibraryDevice());
  Events events;
  output->setListener(events.listener());
  const std::string list = output->deviceList();
  EXPECT_EQ(list.front(), '[');
  EXPECT_NE(list.find(kNullOutput), std::string::npos) << list;
  EXPECT_FALSE(output->info().open);

  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) mix.put(1, sequence);
  output->awaitPlay(1);
  ASSERT_TRUE(output->start(error, kNullOutput, "ALSA")) << error;
  ASSERT_TRUE(eventually(*output, [&] { return events.has(DeviceEvent::started); }));
  EXPECT_EQ(events.textOf(DeviceEvent::started), "");
  ASSERT_TRUE(eventually(*output, [&] { return output->status().framesDelivered >= 3 * 2048; }));
  EXPECT_EQ(output->status().playing, 1u);
  const DeviceInfo info = output->info();
  EXPECT_TRUE(info.open);
  EXPECT_GT(info.sampleRate, 0.0);
  EXPECT_GT(info.bufferSize, 0);
  EXPECT_GT(info.outputLatency, 0.0);
  EXPECT_NE(output->deviceName().find(kNullOutput), std::string::npos) << output->deviceName();

  // The ring runs dry while the play is heard: missed buffers, which the library counts as short.
  ASSERT_TRUE(eventually(*output, [&] { return output->status().missedBuffers >= 1; }));
  EXPECT_TRUE(eventually(*output, [&] { return output->info().shortPulls >= 1; }));

  output->stop();
  ASSERT_TRUE(eventually(*output, [&] { return events.has(DeviceEvent::stopped); }));
  EXPECT_FALSE(output->info().open);
}

TEST(LibraryDeviceTest, AStartThatFailsGivesTheLibrarysReason) {
  MixRing mix;
  std::string error;
  std::unique_ptr<DeviceOutput> output =
      DeviceOutput::open(mix.source(), {}, LibraryThread::instance().runner(), realLibrary(), error);
  ASSERT_NE(output, nullptr) << error;
  Events events;
  output->setListener(events.listener());
  EXPECT_FALSE(output->start(error, "", "No Such Type"));
  const std::string prefix = "the audio device did not open: ";
  ASSERT_GT(error.size(), prefix.size()) << error;
  EXPECT_EQ(error.substr(0, prefix.size()), prefix);
  ASSERT_TRUE(eventually(*output, [&] { return events.has(DeviceEvent::error); }));
  EXPECT_EQ(prefix + events.textOf(DeviceEvent::error), error);
  EXPECT_FALSE(output->info().open);
}

// A table whose start and device-list entries are cleared: the start fails without a reason from
// the library, and the device texts keep their defaults.
TEST(LibraryDeviceTest, WithoutTheLibrarysAnswersTheTextsAreTheDefaults) {
  const std::string shim = test_folders::tests() / "fxrack-shim" / "libtso_fxrack_shim.so";
  ASSERT_TRUE(configureShim(shim, 576, {TSO_IE_FULL_START_PLAYBACK, TSO_IE_FULL_GET_PLAYBACK_DEVICES}));
  MixRing mix;
  std::string error;
  std::unique_ptr<DeviceOutput> output =
      DeviceOutput::open(mix.source(), {}, LibraryThread::instance().runner(), shim, error);
  ASSERT_NE(output, nullptr) << error;
  EXPECT_EQ(output->deviceList(), "[]");
  EXPECT_EQ(output->deviceName(), "null");
  EXPECT_FALSE(output->start(error, kNullOutput, "ALSA"));
  EXPECT_EQ(error, "the audio device did not open");
}

// The session's road: an engine in 'caller' mode, whose message thread is the library's, opens the
// device over its own output ring; the device pulls the engine's ring (empty: no play runs).
TEST(LibraryDeviceTest, AnEnginesDeviceOutputPullsTheEnginesRing) {
  EngineOptions options;
  options.messageThread = kMessageThreadCaller;
  auto engine = std::make_unique<Engine>(std::move(options));
  LibraryThread::instance().serve(engine.get());
  std::string error;
  std::unique_ptr<DeviceOutput> output = DeviceOutput::open(*engine, realLibrary(), error, nullptr);
  ASSERT_NE(output, nullptr) << error;
  output->awaitPlay(1);
  ASSERT_TRUE(output->start(error, kNullOutput, "ALSA")) << error;
  ASSERT_TRUE(eventually(*output, [&] { return output->status().callbacks >= 3; }));
  const DeviceStatus status = output->status();
  EXPECT_EQ(status.playing, 0u);
  EXPECT_EQ(status.missedBuffers, 0u) << "nothing was heard yet, so nothing was missed";
  output->stop();
  output.reset();
  LibraryThread::instance().serve(nullptr);
  engine.reset();
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
