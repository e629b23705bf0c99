// The model cache over real models loaded from the tiny networks of testing/models, with a clock the
// test moves by hand.
#include "stems/separation/model_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "stems/core/devices/device_list_cache.h"
#include "stems/core/tests/log_capture.h"
#include "testing/paths/test_folders.h"

namespace tessaro::separation {
namespace {

using core::testing::LogCapture;
using std::chrono::nanoseconds;

// The whole path of a network file. The cache builds its keys from this text, so the tests compare
// keys and log lines with it exactly.
std::string modelFile(const std::string& name) { return (test_folders::models() / (name + ".onnx")).string(); }
// A path that stops short of the extension and may stop inside the file name, to show that
// isModelLoaded and clearModel match by prefix and not by the whole path.
std::string pathPrefix(const std::string& start) { return (test_folders::models() / start).string(); }

constexpr std::uint64_t kMiB = 1048576;

// Gives each test a cache of its own, apart from the process-wide one, so entry counts start at
// zero. The cached device list is shared by the process and is therefore forgotten before and
// after each test.
class StemModelCache : public ::testing::Test {
 protected:
  // The lambda reads the member at every call, so adding to time ages the entries at once, without
  // any waiting.
  StemModelCache() : cache([this] { return time; }) { core::forgetDeviceListForTests(); }
  ~StemModelCache() override { core::forgetDeviceListForTests(); }

  // The default segment is a tenth of the full model's 343980 frames. The fast variant's 8599 used
  // below is likewise a tenth of 85995, rounded down.
  std::shared_ptr<demucs::DemucsOnnx> demucs(const std::string& device = "cpu", std::int32_t rate = 44100,
                                             std::uint64_t segment = 34398, std::int32_t channels = 2) {
    return cache.getDemucs(modelFile("demucs_mask"), device, rate, segment, channels);
  }
  std::shared_ptr<mdx::MDXOnnx> mdxOf(const std::string& model, const mdx::MDXConfig& config,
                                      const std::string& device = "cpu") {
    return cache.getMdx(modelFile(model), config, device, "");
  }

  // Declared before the cache, so the clock has its value before the cache can ask for it and is
  // destroyed after the cache.
  Clock::time_point time = Clock::time_point(std::chrono::hours(1));
  ModelCache cache;
};

TEST_F(StemModelCache, OneModelPerKeyFamilyAndParameters) {
  LogCapture capture(core::LogLevel::DEBUG);
  const auto first = demucs();
  const auto again = demucs();
  // Comparing addresses is sound because both pointers are held: a second model could not sit at
  // the address of a living first one.
  EXPECT_EQ(first.get(), again.get());
  EXPECT_TRUE(capture.has("DEBUG", "Using cached model: " + modelFile("demucs_mask") + " device: cpu"));
  EXPECT_NE(demucs("auto").get(), first.get());  // another device text, another entry
  EXPECT_EQ(cache.listModels().size(), 2u);

  // Other parameters under the same key text are another entry: the fast variant and the full
  // model of one file live side by side, so alternating between them loads each once.
  const auto fast = demucs("cpu", 22050, 8599, 1);
  EXPECT_NE(fast.get(), first.get());
  EXPECT_EQ(fast->getSampleRate(), 22050);
  EXPECT_EQ(demucs("cpu", 22050, 8599, 1).get(), fast.get());
  EXPECT_EQ(demucs().get(), first.get());
  EXPECT_EQ(cache.listModels().size(), 3u);
  // Five calls with the device "cpu" were made but only two loaded: the full variant and the fast
  // one. The load for "auto" logs another device text and is not counted.
  EXPECT_EQ(capture.count("INFO", "Loading new model into cache: " + modelFile("demucs_mask") + " device: cpu"), 2);

  // The same MDX file as vocals and as instrumental: an entry of each configuration.
  const auto vocals = mdxOf("mdx_vocals_gain0", mdx::MDX_VOCALS);
  EXPECT_EQ(vocals->getConfig().name, "mdx_vocals");
  EXPECT_EQ(mdxOf("mdx_vocals_gain0", mdx::MDX_VOCALS).get(), vocals.get());
  const auto instrumental = mdxOf("mdx_vocals_gain0", mdx::MDX_INSTRUMENTAL);
  EXPECT_NE(instrumental.get(), vocals.get());
  EXPECT_EQ(instrumental->getConfig().name, "mdx_instrumental");
  EXPECT_EQ(mdxOf("mdx_vocals_gain0", mdx::MDX_VOCALS).get(), vocals.get());
  // Three Demucs entries (cpu, auto and the fast variant on cpu) and two MDX entries, one for each
  // configuration of the same file.
  EXPECT_EQ(cache.listModels().size(), 5u);
}

TEST_F(StemModelCache, ALoadThatFailsStoresNothing) {
  // The file exists here but is no MDX network, while the next line names a file that does not
  // exist. Both ways of failing must leave the table empty.
  EXPECT_THROW(cache.getMdx(modelFile("demucs_mask"), mdx::MDX_VOCALS, "cpu", ""), std::runtime_error);
  EXPECT_THROW(cache.getDemucs(modelFile("missing"), "cpu", 44100, 34398, 2), std::runtime_error);
  EXPECT_TRUE(cache.listModels().empty());
}

TEST_F(StemModelCache, ClearingDropsOnlyTheCachesReference) {
  auto held = demucs();
  mdxOf("mdx_vocals_gain0", mdx::MDX_VOCALS);
  // The last argument is the path the caller first asked for. The entry remembers it next to the
  // file it really loaded, so either path finds it.
  cache.getMdx(modelFile("mdx_instrumental_gain0"), mdx::MDX_INSTRUMENTAL, "auto", modelFile("mdx_vocals_gain0"));
  EXPECT_TRUE(cache.isModelLoaded(pathPrefix("mdx_instrumental")));
  EXPECT_TRUE(cache.isModelLoaded(pathPrefix("mdx_vocals")));
  EXPECT_FALSE(cache.isModelLoaded(pathPrefix("mdx_other")));

  // The vocals path matches its own entry and, as the requested path, the instrumental one.
  EXPECT_TRUE(cache.clearModel(pathPrefix("mdx_vocals")));
  // The shorter prefix would match either MDX file, so this shows that one call removed both
  // entries. A second clear finds nothing and returns false.
  EXPECT_FALSE(cache.isModelLoaded(pathPrefix("mdx_")));
  EXPECT_FALSE(cache.clearModel(pathPrefix("mdx_vocals")));
  ASSERT_EQ(cache.listModels().size(), 1u);
  // The remaining entry is the Demucs model, in use because the test still holds a pointer to it.
  EXPECT_TRUE(cache.listModels()[0].inUse);

  LogCapture capture(core::LogLevel::INFO);
  cache.clearAll();
  EXPECT_EQ(capture.count("INFO", "Active processes detected. Models will be cleared after processing completes."), 1);
  EXPECT_TRUE(cache.listModels().empty());
  EXPECT_TRUE(held->isModelLoaded());  // the holder keeps its model
  // The old model is still alive through held, so a different address proves that the cleared
  // cache loaded a new one.
  EXPECT_NE(demucs().get(), held.get());
}

TEST_F(StemModelCache, IdleModelsLeaveAfterTheirFamilysLimit) {
  // Limits in nanoseconds: 300 seconds for Demucs and 30 seconds for MDX.
  const std::int64_t demucsLimit = 300000000000, mdxLimit = 30000000000;
  demucs();
  mdxOf("mdx_vocals_gain0", mdx::MDX_VOCALS);
  auto held = demucs("auto");
  time += nanoseconds(mdxLimit);
  EXPECT_TRUE(cache.unloadIdle(demucsLimit, mdxLimit).empty());  // exactly the limit stays
  time += nanoseconds(1);
  // At 30 s and 1 ns only the MDX entry is past its limit. A key is the model path, an underscore
  // and the device text.
  EXPECT_EQ(cache.unloadIdle(demucsLimit, mdxLimit), std::vector<std::string>{modelFile("mdx_vocals_gain0") + "_cpu"});
  EXPECT_FALSE(cache.isModelLoaded(modelFile("mdx_vocals_gain0")));

  time += nanoseconds(demucsLimit - mdxLimit - 1);  // the Demucs entry is idle for exactly its limit
  EXPECT_TRUE(cache.unloadIdle(demucsLimit, mdxLimit).empty());
  held.reset();  // idle from the last check that saw it in use
  // The cpu entry is now idle for 300 s and 1 ns and leaves. The auto entry was last seen in use
  // at the check just before, so its idle time is 1 ns.
  time += nanoseconds(1);
  EXPECT_EQ(cache.unloadIdle(demucsLimit, mdxLimit), std::vector<std::string>{modelFile("demucs_mask") + "_cpu"});
  const std::vector<CachedModelInfo> rows = cache.listModels();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, modelFile("demucs_mask") + "_auto");
  EXPECT_FALSE(rows[0].inUse);
  EXPECT_DOUBLE_EQ(rows[0].idleSeconds, 1e-9);
  EXPECT_EQ(rows[0].estimatedBytes, 2700 * kMiB);
}

TEST(StemEvictions, ChoiceByFreeMemoryPressureAndAge) {
  const Clock::time_point t0{};
  const auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
  // Each row is a key, whether it is in use, its last use and its estimated size. The busy row is
  // the oldest, so age alone would pick it first; it must never be chosen.
  const std::vector<EvictionCandidate> candidates = {
      {"young", false, at(30), 1400 * kMiB},
      {"busy", true, at(1), 2700 * kMiB},
      {"old", false, at(10), 1100 * kMiB},
      {"middle", false, at(20), 3700 * kMiB},
  };
  struct Case {
    const char* name;
    MemoryHeadroom headroom;
    std::vector<std::string> keys;
  };
  // The target is 1400 + 2048 = 3448 MiB free, and exactly that much is enough.
  const std::uint64_t needed = 1400 * kMiB, reserve = 2048 * kMiB;
  // Without pressure, idle entries go oldest first until the target is met: 3072 + 1100 = 4172 MiB
  // needs only "old", while 2000 + 1100 = 3100 MiB falls short and takes "middle" too. Under
  // pressure every idle entry goes, whatever is free.
  const Case cases[] = {
      {"unknown, no pressure", {std::nullopt, false}, {}},
      {"unknown under pressure", {std::nullopt, true}, {"old", "middle", "young"}},
      {"enough", {3448 * kMiB, false}, {}},
      {"the oldest is enough", {3072 * kMiB, false}, {"old"}},
      {"two needed", {2000 * kMiB, false}, {"old", "middle"}},
      {"enough but under pressure", {100000 * kMiB, true}, {"old", "middle", "young"}},
      {"nothing free", {0, false}, {"old", "middle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selectEvictions(candidates, c.headroom, needed, reserve), c.keys);
  }
  // In MiB the four estimates are 1100, 2700, 1400 and 3700. The device text alone picks the
  // figure, and "auto" counts like a graphics device.
  EXPECT_EQ(estimateModelBytes(ModelFamily::Demucs, "cpu"), 1153433600u);
  EXPECT_EQ(estimateModelBytes(ModelFamily::Demucs, "auto"), 2831155200u);
  EXPECT_EQ(estimateModelBytes(ModelFamily::Mdx, "cpu"), 1468006400u);
  EXPECT_EQ(estimateModelBytes(ModelFamily::Mdx, "directml:0"), 3879731200u);
}

TEST_F(StemModelCache, APolicyUnloadsIdleModelsBeforeALoad) {
  int asked = 0;
  std::uint64_t cachedSeen = 0;
  std::uint64_t available = 100000 * kMiB;
  std::vector<std::vector<std::string>> evicted;
  // The policy keeps references to the locals above, so it may only be called while this test body
  // runs.
  cache.setMemoryPolicy({[&](const std::string&, std::uint64_t cachedBytes) {
                           ++asked;
                           cachedSeen = cachedBytes;
                           return MemoryHeadroom{available, false};
                         },
                         2048 * kMiB, [&](const std::vector<std::string>& keys) { evicted.push_back(keys); }});
  demucs();  // an empty table asks nothing
  EXPECT_EQ(asked, 0);
  time += std::chrono::seconds(1);
  auto held = demucs("auto");
  EXPECT_EQ(asked, 1);
  // Only the cpu entry is counted: the policy is asked before the new model joins the table.
  EXPECT_EQ(cachedSeen, 1100 * kMiB);
  // MDX on "cpu" needs 1400 + 2048 MiB: the idle Demucs entry goes, the held one stays.
  EXPECT_TRUE(evicted.empty());
  LogCapture capture(core::LogLevel::INFO);
  // 3072 MiB is below the 3448 MiB wanted, and the 1100 MiB of the idle cpu entry close the gap.
  available = 3072 * kMiB;
  mdxOf("mdx_vocals_gain0", mdx::MDX_VOCALS);
  // 1100 + 2700 MiB: entries in use count towards the cached total even though they cannot be
  // evicted.
  EXPECT_EQ(cachedSeen, 3800 * kMiB);
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_EQ(evicted[0], std::vector<std::string>{modelFile("demucs_mask") + "_cpu"});
  EXPECT_TRUE(capture.has("WARNING", "Unloading idle model for memory headroom: " + modelFile("demucs_mask") + "_cpu"));
  EXPECT_EQ(cache.listModels().size(), 2u);
}

}  // namespace
}  // namespace tessaro::separation
