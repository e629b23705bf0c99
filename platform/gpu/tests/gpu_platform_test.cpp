/*
 * Checks the platform switch from both sides: the built-in platform against the real ONNX Runtime
 * library, then a fake one put in its place for a scope. Both tests reach the platform through
 * gpuPlatform(), as other callers would, and the first one relies on nothing being installed when
 * it starts. A last test covers the narrowing of adapter names by itself.
 */
#include "platform/gpu/gpu_platform.h"

#include <gtest/gtest.h>

#include "platform/gpu/provider_error.h"
#include "testing/gpu/fake_gpu_platform.h"

namespace tessaro::platform::gpu {
namespace {

const OrtApi& api() { return *OrtGetApiBase()->GetApi(ORT_API_VERSION); }

// Owns one real options object, so it is released even if an append throws out of the test.
struct SessionOptions {
  SessionOptions() {
    OrtStatus* status = api().CreateSessionOptions(&options);
    EXPECT_EQ(status, nullptr);
  }
  ~SessionOptions() { api().ReleaseSessionOptions(options); }
  OrtSessionOptions* options = nullptr;
};

TEST(GpuPlatform, TheSystemListsNoAdapterAndOnnxRuntimeRefusesDirectML) {
  std::shared_ptr<GpuPlatform> platform = gpuPlatform();
  ASSERT_EQ(platform, systemGpuPlatform());
  std::unique_ptr<AdapterFactory> factory = platform->createFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->adapter(0), nullptr);

  SessionOptions options;
  try {
    platform->appendDirectML(api(), options.options, 0);
    // Reached only if the append didn't throw; the catch below names ProviderError alone, so
    // another exception type also fails the test.
    FAIL() << "this ONNX Runtime has no DirectML provider";
  } catch (const ProviderError& error) {
    EXPECT_NE(std::string(error.what()).find("DML"), std::string::npos) << error.what();
    // Zero is ORT_OK, which a refusal can't carry.
    EXPECT_NE(error.code(), 0);
  }
  EXPECT_FALSE(platform->fileVersion("/proc/self/exe").has_value());
}

TEST(GpuPlatform, AnInstalledPlatformReplacesTheSystemsUntilRemoved) {
  auto fake = std::make_shared<testing::FakeGpuPlatform>();
  fake->adapters.push_back({testing::adapterDescription("Radeon RX 7600", 0x1002, 0x7480, 0x12345678, 8ull << 30, {5, 0}),
                            true, true, VideoMemoryInfo{6ull << 30, 1ull << 30, 3ull << 30, 0}});
  // Device 1 is refused while device 0 isn't listed here, so the two appends below take different
  // paths.
  fake->refusedDevices[1] = "no such adapter";
  fake->libraryVersion = FileVersion{1, 15, 4, 0};
  {
    testing::ScopedGpuPlatform scope(fake);
    std::shared_ptr<GpuPlatform> platform = gpuPlatform();
    EXPECT_EQ(platform, fake);
    std::unique_ptr<AdapterFactory> factory = platform->createFactory();
    std::unique_ptr<Adapter> adapter = factory->adapter(0);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(narrowDescription(adapter->description()->description), "Radeon RX 7600");
    EXPECT_TRUE(adapter->supportsDirect3D12(FeatureLevel::Level12_0));
    EXPECT_EQ(adapter->videoMemory(MemorySegmentGroup::Local)->budget, 6ull << 30);
    // The one fake adapter sits at index 0, so index 1 is already the end of the enumeration.
    EXPECT_EQ(factory->adapter(1), nullptr);

    SessionOptions options;
    platform->appendDirectML(api(), options.options, 0);
    EXPECT_THROW(platform->appendDirectML(api(), options.options, 1), ProviderError);
    // A refused append counts as an attempt: two calls, one accepted.
    EXPECT_EQ(fake->appends, 2);
    EXPECT_EQ(fake->acceptedAppends, 1);
    EXPECT_EQ(platform->fileVersion("DirectML.dll")->text(), "1.15.4.0");
  }
  // The scope has ended, so the built-in platform must be back, as the same shared object.
  EXPECT_EQ(gpuPlatform(), systemGpuPlatform());
}

TEST(GpuPlatform, DescriptionsNarrowEachCodeUnitToItsLowByte) {
  EXPECT_EQ(narrowDescription(u"NVIDIA GeForce"), "NVIDIA GeForce");
  // The explicit length 5 keeps the zero and the C in the input; without it the string would end
  // at the zero. The expected literal is split because B is a hex digit and would be read as part
  // of \x42.
  EXPECT_EQ(narrowDescription(std::u16string(u"A\u0142B\0C", 5)), "A\x42" "B");  // U+0142 keeps 0x42; a zero ends it
}

}  // namespace
}  // namespace tessaro::platform::gpu
