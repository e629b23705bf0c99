// The render thread's question for a lane's multi-effect instances, over the real library, while
// the records load and remove multi-effects between blocks: the list grows, shrinks, empties and
// grows back, each answer is the library's list, and no answer allocates or frees, as the
// real-time checker counts it on the asking thread. (The library's lane look-up takes its lanes'
// read lock, which the checker counts as a wait: that is the library's.)
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/effects/fxrack_host.h"
#include "engine/effects/tests/effects_library_fixture.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::effects {
namespace {

using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

const std::string kTrimPreset =
    R"({"format":"tsofx.preset","formatVersion":1,"id":"quiet","name":"Quiet",)"
    R"("rack":{"chain":[{"id":"trim","type":"tso.trim","params":{"level":-12}}]}})";

TEST(FxrackHostInstancesTest, AListThatShrinksEmptiesAndGrowsBackIsAnsweredWithoutAllocatingOrFreeing) {
  std::string error;
  std::unique_ptr<FxrackHost> host = FxrackHost::create(testing::realLibrary(), &error, {});
  ASSERT_NE(host, nullptr) << error;
  host->setMultiEffectCore(std::filesystem::temp_directory_path().string());
  synth::MultiEffectInstances instances;
  // The lane's count of multi-effects at each step: the records change the list between blocks.
  const std::vector<int> counts{3, 1, 0, 2, 0, 3, 2, 1, 0, 1};
  std::vector<std::string> loaded;
  for (const int count : counts) {
    while (static_cast<int>(loaded.size()) > count) {
      host->removeMultiEffect(0, loaded.back());
      loaded.pop_back();
    }
    while (static_cast<int>(loaded.size()) < count) {
      const std::string name = "fx" + std::to_string(loaded.size()) + ".tsofx.json";
      ASSERT_FALSE(host->loadMultiEffect(0, name, kTrimPreset.data(), static_cast<std::int32_t>(kTrimPreset.size()))
                       .empty());
      loaded.push_back(name);
    }
    const std::vector<std::string> listed = host->getMultiEffectInstances(0);
    ASSERT_EQ(listed.size(), loaded.size());
    RealtimeChecker checker;
    host->multiEffectInstancesInto(0, instances);
    const RealtimeUsage usage = checker.stop();
    EXPECT_EQ(usage.allocations, 0u) << count << " instances: " << usage;
    EXPECT_EQ(usage.releases, 0u) << count << " instances: " << usage;
    EXPECT_TRUE(instances == listed) << count << " instances";
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::effects
