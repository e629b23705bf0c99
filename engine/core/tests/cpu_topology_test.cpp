/*
 * Checks how processor classes and physical cores are read from sysfs, using a made-up tree in a
 * temporary folder, and then checks the topology, current processor and thread CPU clock of the
 * real machine. Each fixture test writes only the files it needs, so a missing file is part of the
 * input. The tests on the real machine can only compare bounds and relations, because the values
 * differ between machines.
 */
#include "engine/core/threads/cpu_topology.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace core = tessaro::audio_engine::core;
namespace fs = std::filesystem;

namespace {

class FakeSysfs : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. The folder itself appears only
    // with the first write, so a test that has written nothing passes a root that does not exist.
    root_ = fs::temp_directory_path() /
            ("tso-sysfs-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the code under test reads it.
    std::ofstream(path) << text << "\n";
  }
  void cpu(int index, const std::string& file, const std::string& text) {
    write("devices/system/cpu/cpu" + std::to_string(index) + "/" + file, text);
  }

  fs::path root_;
};

TEST_F(FakeSysfs, WithoutClassesEveryProcessorIsAPerformanceCore) {
  const core::CpuTopology topology = core::readCpuTopology(root_, 6);
  EXPECT_EQ(topology.logical, 6);
  EXPECT_EQ(topology.classes, "PPPPPP");
  EXPECT_EQ(topology.performance, 6);
  EXPECT_EQ(topology.efficiency, 0);
  for (int i = 0; i < 4; ++i) cpu(i, "cpu_capacity", "1024");  // one capacity: still one class
  EXPECT_EQ(core::readCpuTopology(root_, 4).classes, "PPPP");
}

TEST_F(FakeSysfs, HybridListsMarkPerformanceAndEfficiencyCores) {
  write("devices/cpu_core/cpus", "0-3,8");
  write("devices/cpu_atom/cpus", "4-7,9-11");
  const core::CpuTopology topology = core::readCpuTopology(root_, 10);
  EXPECT_EQ(topology.classes, "PPPPEEEEPE");  // indices beyond the logical count are ignored
  EXPECT_EQ(topology.performance, 5);
  EXPECT_EQ(topology.efficiency, 5);
  EXPECT_EQ(topology.performance + topology.efficiency, topology.logical);
}

TEST_F(FakeSysfs, DifferingCapacitiesMarkTheLargestAsPerformance) {
  cpu(0, "cpu_capacity", "446");
  cpu(1, "cpu_capacity", "446");
  cpu(2, "cpu_capacity", "1024");
  cpu(3, "cpu_capacity", "871");
  const core::CpuTopology topology = core::readCpuTopology(root_, 5);
  // Only the largest capacity, 1024, makes a performance core; 871 counts as efficiency just like
  // 446. Processor 4 has no file, so it gets "?" and is in neither count: 1 + 3 out of 5.
  EXPECT_EQ(topology.classes, "EEPE?");
  EXPECT_EQ(topology.performance, 1);
  EXPECT_EQ(topology.efficiency, 3);
}

TEST_F(FakeSysfs, PhysicalCoresAreDistinctSiblingSets) {
  EXPECT_EQ(core::countPhysicalCores(root_), 0);
  // The integer division rounds down to the even sibling: 5 / 2 * 2 = 4, so processor 5 gets
  // "4-5", the same as processor 4. Eight files thus describe four cores.
  for (int i = 0; i < 8; ++i) cpu(i, "topology/thread_siblings_list", std::to_string(i / 2 * 2) + "-" + std::to_string(i / 2 * 2 + 1));
  // This processor has only the other file name, which must be read as well; it makes the fifth
  // core.
  cpu(8, "topology/core_cpus_list", "8");
  EXPECT_EQ(core::countPhysicalCores(root_), 5);
  // Only the cores holding a given processor: siblings count once, processors sysfs lacks not at all.
  EXPECT_EQ(core::countPhysicalCores(root_, {0, 1, 2}), 2);
  EXPECT_EQ(core::countPhysicalCores(root_, {1, 8, 12}), 2);
  EXPECT_EQ(core::countPhysicalCores(root_, {12}), 0);
}

TEST(CpuTopology, ThisMachine) {
  const core::CpuTopology& topology = core::cpuTopology();
  // The same address both times: the topology is kept in one object and not returned as a new one.
  EXPECT_EQ(&topology, &core::cpuTopology());
  EXPECT_EQ(topology.logical, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
  EXPECT_EQ(topology.classes.size(), static_cast<std::size_t>(topology.logical));
  EXPECT_GE(core::countPhysicalCores("/sys"), 1);
  EXPECT_LE(core::countPhysicalCores("/sys"), topology.logical);
  const std::int32_t processor = core::currentProcessor();
  EXPECT_GE(processor, 0);
  EXPECT_LT(processor, topology.logical);
}

TEST(ThreadCpuTime, GrowsWithWorkOnThisThreadOnly) {
  const std::int64_t start = core::threadCpuNanos();
  ASSERT_GE(start, 0);
  // Being volatile, it keeps the compiler from removing the loop, which would leave no work to
  // measure.
  volatile double sink = 0;
  for (int i = 0; i < 2'000'000; ++i) sink = sink + i * 0.5;
  const std::int64_t busy = core::threadCpuNanos();
  EXPECT_GT(busy, start);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_LT(core::threadCpuNanos() - busy, 20'000'000);  // sleeping costs no CPU time
  const double overhead = core::probeOverheadNanos();
  EXPECT_GT(overhead, 0.0);
  // Two separate measurements would hardly agree to the last bit, so equality means that the first
  // result is kept.
  EXPECT_EQ(overhead, core::probeOverheadNanos());
}

}  // namespace
