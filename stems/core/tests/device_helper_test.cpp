// The device list, device selection and session configuration over fake adapters (this machine has
// none, and its ONNX Runtime has no DirectML provider).
#include "stems/core/devices/device_helper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stems/core/devices/device_list_cache.h"
#include "stems/core/onnx/onnx_session_configuration.h"
#include "stems/core/tests/log_capture.h"
#include "testing/gpu/fake_gpu_platform.h"

namespace tessaro::core {
namespace {

using platform::gpu::Luid;
using testing::LogCapture;
using tessaro::testing::adapterDescription;
using tessaro::testing::FakeAdapter;
using tessaro::testing::FakeGpuPlatform;
using tessaro::testing::ScopedGpuPlatform;

// The vendor number opens an adapter's id in lower-case hex without a prefix, so an adapter made
// with kNvidia gets an id starting "directml:10de-".
constexpr std::uint32_t kNvidia = 0x10de;
constexpr std::uint32_t kAmd = 0x1002;
constexpr std::uint32_t kIntel = 0x8086;
constexpr std::uint32_t kMicrosoft = 0x1414;
// 64-bit on purpose: 16 * kGiB is 17179869184, which a 32-bit product could not hold.
constexpr std::uint64_t kGiB = 1ull << 30;

// Builds a fake adapter that works unless a test says otherwise; tests then clear
// supportsLevel12_0 or describable on the result. The default subSys is what puts "11112222" at
// the end of many expected ids.
FakeAdapter adapter(const std::string& name, std::uint32_t vendor, std::uint32_t deviceId, std::uint64_t memory,
                    Luid luid = {}, std::uint32_t subSys = 0x11112222) {
  return {adapterDescription(name, vendor, deviceId, subSys, memory, luid), true, true, std::nullopt};
}

// Runs each test against its own fake platform. The device list is cached for the whole process,
// so it has to be forgotten on both sides of a test, or one test's adapters would answer for the
// next.
class StemDevices : public ::testing::Test {
 protected:
  // The body runs after scope_ has installed the fake, so the next listing enumerates the fake's
  // adapters.
  StemDevices() : platform_(std::make_shared<FakeGpuPlatform>()), scope_(platform_) { forgetDeviceListForTests(); }
  // Runs before the members are destroyed, so the list built from the fake is gone by the time the
  // fake is uninstalled.
  ~StemDevices() override { forgetDeviceListForTests(); }

  // Shared with scope_, so a test can change adapters or failures after installation. Such a
  // change reaches the list only through a new enumeration, not through the cached copy. Declared
  // before scope_, which is constructed from it.
  std::shared_ptr<FakeGpuPlatform> platform_;
  ScopedGpuPlatform scope_;
};

// Keeps the list's order, so comparing the result checks the sequence of devices as well as their
// ids.
std::vector<std::string> ids(const std::vector<DeviceInfo>& devices) {
  std::vector<std::string> result;
  for (const DeviceInfo& device : devices) result.push_back(device.id);
  return result;
}

TEST_F(StemDevices, WithoutADirectMLProviderTheListIsTheCpuAlone) {
  tessaro::testing::ScopedGpuPlatform system(nullptr);  // the machine's own: no adapter, ORT refuses "DML"
  LogCapture capture;
  const std::vector<DeviceInfo> devices = DeviceHelper::listDevices(false);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, "cpu");
  EXPECT_EQ(devices[0].name, "CPU");
  EXPECT_EQ(devices[0].type, DeviceType::CPU);
  EXPECT_TRUE(devices[0].isAvailable);
  // The CPU has no adapter position, which the list expresses as -1.
  EXPECT_EQ(devices[0].index, -1);
  EXPECT_TRUE(capture.has("INFO", "Enumerating available devices (first time, will be cached)..."));
  EXPECT_TRUE(capture.has("INFO", "  Found device: CPU"));
  EXPECT_TRUE(capture.has("DEBUG", "DirectML compatibility check failed:"));
  EXPECT_TRUE(capture.has("INFO", "  DirectML not compatible with this system (CPU only available)"));
  // The closing line is missing because the listing ends at the failed compatibility check. The
  // next test also yields the CPU alone, but there the enumeration runs to its end and logs this
  // line.
  EXPECT_FALSE(capture.mentions("Device enumeration complete"));
}

TEST_F(StemDevices, TheSoftwareAdapterAloneOrNoFactoryLeaveTheCpuAlone) {
  for (const bool factoryFails : {false, true}) {
    SCOPED_TRACE(factoryFails ? "no factory" : "software adapter");
    // Without this the second round would be answered from the first round's cache and the failing
    // factory would never be asked for.
    forgetDeviceListForTests();
    platform_->factoryFails = factoryFails;
    platform_->adapters = {adapter("Microsoft Basic Render Driver", kMicrosoft, 0x8c, 0)};
    LogCapture capture;
    EXPECT_EQ(ids(DeviceHelper::listDevices(false)), std::vector<std::string>{"cpu"});
    EXPECT_TRUE(capture.has("INFO", "Device enumeration complete. Found 1 device(s) ")) << capture.dump();
    // The software adapter is passed over silently: it gets neither a list entry nor a log line,
    // unlike an unsupported GPU.
    EXPECT_FALSE(capture.mentions("Microsoft"));
  }
}

TEST_F(StemDevices, AdaptersOfOneModelAreNumberedByLuid) {
  // Ids come from every adapter DXGI reports, the skipped software adapter included; the plain id goes
  // to the smallest LUID (high part compared first, as a signed number).
  platform_->adapters = {
      adapter("NVIDIA GeForce RTX 3080", kNvidia, 0x2206, 10 * kGiB, {5, 0}, 0x38901462),
      adapter("Microsoft Basic Render Driver", kMicrosoft, 0x8c, 0),
      adapter("NVIDIA GeForce RTX 3080", kNvidia, 0x2206, 10 * kGiB, {1, 0}, 0x38901462),
      adapter("NVIDIA GeForce RTX 3080", kNvidia, 0x2206, 10 * kGiB, {0xffffffffu, -1}, 0x38901462),
      adapter("AMD Radeon RX 6800", kAmd, 0x73bf, 16 * kGiB, {2, 0}),
  };
  const std::vector<DeviceInfo> devices = DeviceHelper::listDevices(false);
  // The list keeps the adapters' order while the numbers follow the LUIDs. Sorted, the three RTX
  // 3080 are {0xffffffff, -1}, {1, 0}, {5, 0}, so position 3 gets the plain id, position 2 gets
  // "-1" and position 0 gets "-2". With an unsigned high part, position 3 would have sorted last.
  EXPECT_EQ(ids(devices), (std::vector<std::string>{"cpu", "directml:10de-2206-38901462-2",
                                                    "directml:10de-2206-38901462-1", "directml:10de-2206-38901462",
                                                    "directml:1002-73bf-11112222"}));
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(devices[1].index, 0);
  EXPECT_EQ(devices[2].index, 2);  // the DXGI position: the skipped adapter keeps its index
  EXPECT_EQ(devices[4].index, 4);
  EXPECT_EQ(devices[4].memoryTotal, static_cast<std::int64_t>(16 * kGiB));
  // The total comes from the adapter's description in bytes, while the available amount stays at
  // -1.
  EXPECT_EQ(devices[4].memoryAvailable, -1);

  // Numbers depend on the set of adapters passed in: {5, 0} was "-2" among three cards and is "-1"
  // among these two. The ids come back in input order, so the larger LUID is still first.
  std::vector<platform::gpu::AdapterDescription> two = {platform_->adapters[0].description,
                                                        platform_->adapters[2].description};
  EXPECT_EQ(DeviceHelper::makeAdapterIds(two),
            (std::vector<std::string>{"directml:10de-2206-38901462-1", "directml:10de-2206-38901462"}));
}

// Six adapters take four different paths: listed as usable, listed as unsupported for being a
// non-Arc Intel GPU or lacking the feature level, dropped after the provider refused, and dropped
// for want of a description.
TEST_F(StemDevices, UnsupportedAdaptersAreListedAsNotAvailableAndRefusedOnesLeaveAGap) {
  FakeAdapter oldCard = adapter("Old Card", kAmd, 0x6798, 3 * kGiB, {1, 0});
  oldCard.supportsLevel12_0 = false;
  FakeAdapter unreadable = adapter("Unreadable", kNvidia, 0x1, kGiB, {9, 0});
  unreadable.describable = false;
  platform_->adapters = {
      adapter("Intel(R) UHD Graphics 770", kIntel, 0x4680, 128 << 20, {2, 0}),
      adapter("Intel(R) ARC(TM) A770 Graphics", kIntel, 0x56a0, 16 * kGiB, {3, 0}),
      oldCard,
      adapter("NVIDIA GeForce GTX 1080", kNvidia, 0x1b80, 8 * kGiB, {4, 0}),
      unreadable,
      adapter("NVIDIA RTX A4000", kNvidia, 0x24b0, 16 * kGiB, {6, 0}),
  };
  // The key is the adapter's position, here the GTX 1080, so only that card fails when the
  // provider is tried on it.
  platform_->refusedDevices[3] = "DirectML device creation failed";
  LogCapture capture;
  const std::vector<DeviceInfo> devices = DeviceHelper::listDevices(false);
  // The CPU plus four of the six adapters. An ASSERT, because the loop below indexes the
  // five-element table by the length of this list.
  ASSERT_EQ(devices.size(), 5u) << capture.dump();
  struct Expected {
    std::string name;
    bool available;
    std::int32_t index;
  };
  const Expected expected[] = {
      {"CPU", true, -1},
      {"Unsupported - Intel(R) UHD Graphics 770", false, 0},
      {"Intel(R) ARC(TM) A770 Graphics", true, 1},  // "arc" in any letter case is examined like others
      {"Unsupported - Old Card", false, 2},
      {"NVIDIA RTX A4000", true, 5},  // 3 refused the provider, 4 could not be described
  };
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(devices[i].name, expected[i].name);
    EXPECT_EQ(devices[i].isAvailable, expected[i].available);
    EXPECT_EQ(devices[i].index, expected[i].index);
  }
  // The list marks both kinds of unsupported GPU with the same "Unsupported - " prefix; only the
  // log tells the reasons apart.
  EXPECT_TRUE(capture.has("INFO", "  Found device (Unsupported - Intel non-Arc GPU): Intel(R) UHD Graphics 770 "));
  EXPECT_TRUE(capture.has("INFO", "  Found device (Unsupported D3D12 FL 12_0): Old Card "));
  // The log gives memory in whole MB: 16 GiB is 16 * 1024 = 16384. The number after "DirectML:" is
  // the adapter position, not the place in the list.
  EXPECT_TRUE(capture.has("INFO", "  Found device: NVIDIA RTX A4000 (DirectML: 5 Memory: 16384 MB) "));
  EXPECT_TRUE(capture.has("DEBUG", "DirectML not available for adapter 3 "));
  // The count covers every entry, including the CPU and the two unsupported cards.
  EXPECT_TRUE(capture.has("INFO", "Device enumeration complete. Found 5 device(s) "));
}

TEST_F(StemDevices, TheListIsEnumeratedOnceAndCopiedWithOrWithoutTheAutomaticEntry) {
  platform_->adapters = {adapter("AMD Radeon RX 7600", kAmd, 0x7480, 8 * kGiB),
                         adapter("Intel(R) UHD Graphics", kIntel, 0x9a49, 0)};
  std::vector<std::thread> firstCallers;
  // Four threads race for the first enumeration. Only one may create a factory; the others have to
  // end up with its result, which the count after the joins proves.
  for (int i = 0; i < 4; ++i) firstCallers.emplace_back([] { DeviceHelper::listDevices(false); });
  for (std::thread& caller : firstCallers) caller.join();
  EXPECT_EQ(platform_->factoriesCreated, 1);
  // The enumeration itself tries the provider on adapters, so the count is noted here and must
  // stand still while the cache answers.
  const int appends = platform_->appends;

  LogCapture capture;
  // The call with the automatic entry comes first on purpose: if "auto" were added to the cached
  // list and not to the caller's copy, the next call would still show it.
  EXPECT_EQ(ids(DeviceHelper::listDevices(true)),
            (std::vector<std::string>{"cpu", "directml:1002-7480-11112222", "directml:8086-9a49-11112222", "auto"}));
  EXPECT_EQ(ids(DeviceHelper::listDevices(false)),
            (std::vector<std::string>{"cpu", "directml:1002-7480-11112222", "directml:8086-9a49-11112222"}));
  // Exactly these two calls; the threads above finished before the capture started.
  EXPECT_EQ(capture.count("DEBUG", "Returning cached device list"), 2);
  EXPECT_EQ(platform_->factoriesCreated, 1);
  EXPECT_EQ(platform_->appends, appends);

  const std::vector<DeviceInfo> described = DeviceHelper::describeDevices();
  ASSERT_EQ(described.size(), 4u);
  EXPECT_EQ(described[0].name, "CPU");
  EXPECT_EQ(described[1].name, "GPU AMD Radeon RX 7600");
  // "GPU " goes in behind the "Unsupported - " prefix, not in front of it.
  EXPECT_EQ(described[2].name, "Unsupported - GPU Intel(R) UHD Graphics");
  EXPECT_EQ(described[3].name, "Automatic (Best Available)");
  EXPECT_EQ(described[3].type, DeviceType::Auto);
}

TEST(StemDeviceStrings, ParseTable) {
  struct Case {
    std::string device;
    bool valid;
    std::string type;
    std::int32_t index;
  };
  // Up to nine digits after "directml:" are an index, and nine digits fit a 32-bit integer;
  // anything longer or not purely numeric is taken as an id with index -1. The other types accept
  // only a number there, so "cpu:fast" is invalid. Type names are case-sensitive.
  const Case cases[] = {
      {"cpu", true, "cpu", -1},
      {"cpu:3", true, "cpu", 3},
      {"auto", true, "auto", -1},
      {"auto:1", true, "auto", 1},
      {"mps", true, "mps", -1},
      {"mps:0", true, "mps", 0},
      {"directml", true, "directml", -1},
      {"directml:0007", true, "directml", 7},
      {"directml:999999999", true, "directml", 999999999},
      {"directml:1234567890", true, "directml", -1},  // ten digits: an id
      {"directml:10de-2206-38901462", true, "directml", -1},
      {"directml:", false, "", -1},
      {"cpu:fast", false, "", -1},
      {"auto:", false, "", -1},
      {"CPU", false, "", -1},
      {"cuda", false, "", -1},
      {"", false, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::string type;
    // Starts at a value no row expects, so a parser that left the index untouched, even for an
    // invalid string, would fail the check.
    std::int32_t index = 42;
    EXPECT_EQ(DeviceHelper::parseDeviceString(c.device, type, index), c.valid);
    EXPECT_EQ(index, c.index);
    // For an invalid string only the result and the index are held to a value; the type is left
    // open.
    if (c.valid) {
      EXPECT_EQ(type, c.type);
    }
  }
}

TEST(StemDeviceStrings, AutoScoreAndDiscreteness) {
  struct Case {
    std::string name;
    std::int64_t memory;
    bool available;
    bool discrete;
    std::int32_t score;
  };
  const std::int64_t giB = static_cast<std::int64_t>(kGiB);
  // Each score is written as its sum: 100 when available, one per GiB, 50 when discrete, then 30,
  // 20 or 10 for NVIDIA, AMD or Intel. The GTX 1080 loses 10 and reaches 178, while the smaller
  // GTX 1660 keeps 186. An unnamed make counts as discrete at 4 GiB but not at 3, and a size of -1
  // adds nothing.
  const Case cases[] = {
      {"NVIDIA GeForce RTX 3070", 8 * giB, true, true, 100 + 8 + 50 + 30},
      {"NVIDIA GeForce GTX 1080", 8 * giB, true, true, 100 + 8 + 50 + 30 - 10},
      {"NVIDIA GeForce GTX 1660", 6 * giB, true, true, 100 + 6 + 50 + 30},  // "16" keeps the score
      {"NVIDIA GeForce MX150", 1 * giB, true, false, 100 + 1 + 30},         // under 2 GiB comes first
      {"AMD Radeon Graphics", 8 * giB, true, false, 100 + 8 + 20},
      {"AMD Radeon RX 6800", 16 * giB, false, true, 16 + 50 + 20},
      {"Intel(R) Iris(R) Xe Graphics", 0, true, false, 100 + 10},
      {"Intel(R) Arc(TM) A770", 16 * giB, true, true, 100 + 16 + 50 + 10},
      {"Some Accelerator", 3 * giB, true, false, 100 + 3},
      {"Some Accelerator", 4 * giB, true, true, 100 + 4 + 50},
      {"Some Accelerator", -1, true, false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.memory));
    // Built by hand, so the scoring is tested without any enumeration or fake platform.
    DeviceInfo info{"directml:0", c.name, DeviceType::DirectML, c.available, c.memory, -1, 0};
    EXPECT_EQ(info.isDiscreteGpu(), c.discrete);
    EXPECT_EQ(info.autoScore(), c.score);
  }
}

TEST_F(StemDevices, SelectionTable) {
  FakeAdapter old = adapter("Old Card", kAmd, 0x6798, 3 * kGiB, {1, 0});
  old.supportsLevel12_0 = false;
  platform_->adapters = {
      adapter("AMD Radeon RX 6800", kAmd, 0x73bf, 16 * kGiB, {1, 0}),
      old,
      adapter("NVIDIA GeForce RTX 4080", kNvidia, 0x2704, 16 * kGiB, {2, 0}),
  };
  struct Case {
    std::string device;
    bool success;
    DeviceType type;
    std::int32_t index;
    std::string name;
  };
  // The number in a string is the adapter position. "auto" takes the RTX 4080 with 100 + 16 + 50 +
  // 30 = 196 over the RX 6800 with 186. "cpu:2" parses, but the selection drops its number. Ten
  // zeros are read as an id, not as index 0, and match no adapter.
  const Case cases[] = {
      {"cpu", true, DeviceType::CPU, -1, "CPU"},
      {"cpu:2", true, DeviceType::CPU, -1, "CPU"},
      {"auto", true, DeviceType::DirectML, 2, "NVIDIA GeForce RTX 4080"},
      {"directml:0", true, DeviceType::DirectML, 0, "AMD Radeon RX 6800"},
      {"directml:1", true, DeviceType::DirectML, 1, "Unsupported - Old Card"},  // availability is not looked at
      {"directml:10de-2704-11112222", true, DeviceType::DirectML, 2, "NVIDIA GeForce RTX 4080"},
      {"directml:3", false, DeviceType::CPU, -1, ""},
      {"directml", false, DeviceType::CPU, -1, ""},
      {"directml:0000000000", false, DeviceType::CPU, -1, ""},
      {"mps", false, DeviceType::CPU, -1, ""},
      {"gpu", false, DeviceType::CPU, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    LogCapture capture;
    const DeviceSelection selection = DeviceHelper::selectDevice(c.device);
    EXPECT_EQ(selection.success, c.success);
    EXPECT_EQ(selection.type, c.type);
    EXPECT_EQ(selection.index, c.index);
    EXPECT_EQ(selection.name, c.name);
    // Only "gpu" fails in parsing. The other failing rows are well-formed strings that name no
    // listed device, and they must not be reported as parse errors.
    EXPECT_EQ(capture.has("WARNING", "Failed to parse device string:"), c.device == "gpu");
  }
}

TEST_F(StemDevices, AutoPrefersTheEarlierOfEqualScoresAndFallsBackToTheCpu) {
  // Same name and memory give the same score; the differing subSys only keeps the ids apart.
  platform_->adapters = {adapter("AMD Radeon RX 7600", kAmd, 0x7480, 8 * kGiB, {1, 0}, 1),
                         adapter("AMD Radeon RX 7600", kAmd, 0x7480, 8 * kGiB, {2, 0}, 2)};
  EXPECT_EQ(DeviceHelper::selectDevice("auto").index, 0);

  // Needed so that the second selection sees the new adapter and not the cached Radeons.
  forgetDeviceListForTests();
  platform_->adapters = {adapter("Intel(R) UHD Graphics 630", kIntel, 0x3e92, 0)};
  const DeviceSelection selection = DeviceHelper::selectDevice("auto");
  // Falling back counts as success: the only GPU is listed as unavailable, and the CPU is a valid
  // answer to "auto".
  EXPECT_TRUE(selection.success);
  EXPECT_EQ(selection.type, DeviceType::CPU);
  EXPECT_EQ(selection.id, "cpu");
}

// Adds a filled device list and a count of provider appends, so tests can tell what
// configureOnnxSession appended from what the enumeration did.
class StemSessionConfiguration : public StemDevices {
 protected:
  void SetUp() override {
    ortApi();
    FakeAdapter old = adapter("Old Card", kAmd, 0x6798, 3 * kGiB, {1, 0});
    old.supportsLevel12_0 = false;
    platform_->adapters = {adapter("NVIDIA GeForce RTX 4080", kNvidia, 0x2704, 16 * kGiB), old};
    // Fills the cache before the count is taken. Otherwise the first configureOnnxSession would
    // enumerate, and its trial appends would be counted as the session's.
    DeviceHelper::listDevices(false);
    appendsBefore_ = platform_->appends;
  }
  int appendsSince() const { return platform_->appends - appendsBefore_; }
  int appendsBefore_ = 0;
};

TEST_F(StemSessionConfiguration, TheCpuAndUnknownStringsAppendNothing) {
  Ort::SessionOptions options;
  LogCapture capture;
  DeviceSelection selection = configureOnnxSession(options, "cpu", false);
  EXPECT_TRUE(selection.success);
  EXPECT_EQ(selection.type, DeviceType::CPU);
  EXPECT_TRUE(capture.has("INFO", "Using CPU for ONNX inference"));
  EXPECT_TRUE(capture.has("DEBUG", "configureOnnxSession called - device: cpu enableCoreML: false "));

  // An unknown string is reported as a failure and not turned into the CPU, in contrast to a
  // provider that fails later on.
  selection = configureOnnxSession(options, "vulkan", true);
  EXPECT_FALSE(selection.success);
  EXPECT_TRUE(capture.has("WARNING", "Device selection failed for: vulkan "));
  // Covers both calls above, since the options are shared and the count runs from SetUp.
  EXPECT_EQ(appendsSince(), 0);
}

TEST_F(StemSessionConfiguration, AnAdapterGetsTheDirectMLProviderWithItsIndex) {
  Ort::SessionOptions options;
  LogCapture capture;
  // Index 1 is the unsupported card: an explicit choice is honoured, and only "auto" cares about
  // availability.
  const DeviceSelection selection = configureOnnxSession(options, "directml:1", false);
  EXPECT_TRUE(selection.success);
  EXPECT_EQ(selection.type, DeviceType::DirectML);
  EXPECT_EQ(selection.index, 1);
  EXPECT_EQ(appendsSince(), 1);
  // Compares totals, the enumeration's appends included, so it holds only if no append was refused
  // since the fake was created.
  EXPECT_EQ(platform_->acceptedAppends, platform_->appends);
  EXPECT_TRUE(capture.has("INFO", "Using DirectML GPU: Unsupported - Old Card "));
  EXPECT_TRUE(capture.has("WARNING", "DirectML.dll path not available"));  // no library beside this program
}

TEST_F(StemSessionConfiguration, AProviderFailureFallsBackToTheCpu) {
  struct Case {
    std::string refusal;
    std::vector<std::string> warnings;
  };
  // The wording of the refusal decides the report: the D3D12 error text brings the three-line
  // compatibility warning, any other text here a single line that quotes it.
  const Case cases[] = {
      {"D3D12 error 0x80070057",
       {"DirectML compatibility error detected: D3D12 error 0x80070057 ",
        "This DirectML.dll version is incompatible with this model",
        "Automatically falling back to CPU-only mode for reliable operation"}},
      {"out of adapters", {"Failed to configure DirectML: out of adapters - falling back to CPU "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    // Set after SetUp has listed the RTX 4080 as available, so "auto" still picks that card and
    // the failure happens only when the session appends the provider.
    platform_->providerRefusal = c.refusal;
    Ort::SessionOptions options;
    LogCapture capture;
    const DeviceSelection selection = configureOnnxSession(options, "auto", false);
    // The whole selection is rewritten to describe the CPU, so a caller sees a usable result and
    // not the GPU that was first chosen.
    EXPECT_TRUE(selection.success);
    EXPECT_EQ(selection.type, DeviceType::CPU);
    EXPECT_EQ(selection.index, -1);
    EXPECT_EQ(selection.name, "CPU");
    EXPECT_EQ(selection.id, "cpu");
    for (const std::string& warning : c.warnings) EXPECT_TRUE(capture.has("WARNING", warning)) << capture.dump();
    EXPECT_FALSE(capture.mentions("Using DirectML GPU"));
  }
}

}  // namespace
}  // namespace tessaro::core
