/*
 * Exercises the process-wide memory bookkeeping: an account books bytes under a category, a kind
 * and optionally an owner, and the tests read the effect back through a fresh report. The totals
 * belong to the process and not to a test, and peaks outlast the accounts that caused them. Exact
 * figures therefore hold only because each test books under categories that no other test here
 * books under. A new test needs an unused category, or has to compare against what was there
 * before. Owner ids are registered for the whole process too, in the order in which their names
 * first appear.
 */
#include "engine/core/memory/memory_account.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/core/memory/memory_report.h"

namespace memory = tessaro::audio_engine::core::memory;
using memory::Category;
using memory::Kind;

namespace {

// Asks for 0 owners, since only the totals matter here. The reference points into the local
// report, so the result is returned by value. With resetWindowPeaks set, reading the cell also
// changes state for the next reader.
memory::Totals cell(Category category, Kind kind = Kind::heap, bool resetWindowPeaks = false) {
  const memory::Report report = memory::report({0, resetWindowPeaks});
  const memory::CategoryTotals& totals = report.categories[static_cast<int>(category)];
  return kind == Kind::heap ? totals.heap : totals.mapped;
}

// The limit top applies to each category and kind before this filter runs, so large owners of
// other categories can't crowd out the ones wanted. The range-for keeps the whole temporary report
// alive, because owners is a data member of it.
std::vector<memory::OwnerBytes> ownersOf(Category category, std::uint64_t top) {
  std::vector<memory::OwnerBytes> owners;
  for (const memory::OwnerBytes& entry : memory::report({top, false}).owners) {
    if (entry.category == category) owners.push_back(entry);
  }
  return owners;
}

TEST(MemoryNames, CategoriesKindsAndEstimates) {
  // The last entry is a value outside the enum: an unknown category has to get a usable name,
  // "other".
  const std::pair<Category, const char*> names[] = {
      {Category::sources, "sources"},           {Category::stems, "stems"},
      {Category::stretchInputs, "stretchInputs"}, {Category::stretchPending, "stretchPending"},
      {Category::streamCache, "streamCache"},   {Category::liveCache, "liveCache"},
      {Category::chunkMaps, "chunkMaps"},       {Category::plans, "plans"},
      {Category::output, "output"},             {Category::scratch, "scratch"},
      {Category::stretcherState, "stretcherState"}, {Category::effectInstances, "effectInstances"},
      {Category::effectsLibrary, "effectsLibrary"}, {Category::synthLines, "synthLines"},
      {Category::records, "records"},           {Category::other, "other"},
      {static_cast<Category>(99), "other"}};
  for (const auto& [category, name] : names) EXPECT_STREQ(memory::categoryName(category), name);
  for (int c = 0; c < memory::kCategoryCount; ++c) {
    const auto category = static_cast<Category>(c);
    // The bounds are numeric positions in the enum, so a category inserted before or among the
    // estimated ones has to move them.
    EXPECT_EQ(memory::isEstimated(category), c >= 10 && c <= 12) << c;
  }
  EXPECT_STREQ(memory::kindName(Kind::heap), "heap");
  EXPECT_STREQ(memory::kindName(Kind::mapped), "mapped");
  // An unknown kind falls back to "heap".
  EXPECT_STREQ(memory::kindName(static_cast<Kind>(5)), "heap");
}

TEST(MemoryAccount, BookingAndReleaseKeepPeakAndCountAtPeak) {
  {
    // The inner block ends the account's life, so the destructor does the release that the second
    // half checks.
    memory::Account account(Category::stems, Kind::heap, 100);
    const memory::Totals booked = cell(Category::stems);
    EXPECT_EQ(booked.current, 100);
    EXPECT_EQ(booked.count, 1);
    EXPECT_EQ(booked.peak, 100);
    EXPECT_EQ(booked.countAtPeak, 1);
  }
  const memory::Totals released = cell(Category::stems);
  EXPECT_EQ(released.current, 0);
  EXPECT_EQ(released.count, 0);
  // The peak and the count at that peak stay behind when the current figures return to 0.
  EXPECT_EQ(released.peak, 100);
  EXPECT_EQ(released.countAtPeak, 1);
  EXPECT_TRUE(ownersOf(Category::stems, 10).empty());
}

TEST(MemoryAccount, ZeroBytesCountsAndResizeKeepsTheCount) {
  // An account of 0 bytes is still active and counts as one booking. Resizing it from 0 to 4096
  // and down to 1000 replaces the bytes and leaves the count at 1.
  memory::Account account(Category::plans, Kind::mapped, 0);
  EXPECT_TRUE(account.active());
  EXPECT_EQ(cell(Category::plans, Kind::mapped).count, 1);
  EXPECT_EQ(cell(Category::plans, Kind::mapped).current, 0);
  account.resize(4096);
  EXPECT_EQ(cell(Category::plans, Kind::mapped).current, 4096);
  EXPECT_EQ(cell(Category::plans, Kind::mapped).count, 1);
  account.resize(1000);
  EXPECT_EQ(cell(Category::plans, Kind::mapped).current, 1000);
  // Heap and mapped are separate cells of one category, so the mapped booking must not show here.
  EXPECT_EQ(cell(Category::plans, Kind::heap).count, 0);
}

TEST(MemoryAccount, MovesCarryTheBookingAndInactiveAccountsDoNothing) {
  memory::Account first(Category::scratch, Kind::heap, 300);
  memory::Account second(std::move(first));
  // After the move the source is inactive. Its resize and both releases must do nothing: had the
  // resize booked, the cell would show 5300 bytes in place of 300.
  EXPECT_FALSE(first.active());
  EXPECT_EQ(first.bytes(), 0u);
  first.resize(5000);
  first.release();
  first.release();
  EXPECT_EQ(cell(Category::scratch).current, 300);
  EXPECT_EQ(cell(Category::scratch).count, 1);

  memory::Account third(Category::scratch, Kind::heap, 50);
  third = std::move(second);  // releases third's own 50 first
  // Without that release the cell would show 350 bytes and a count of 2.
  EXPECT_EQ(cell(Category::scratch).current, 300);
  EXPECT_EQ(cell(Category::scratch).count, 1);
  // Self-assignment must keep the booking; releasing the target before checking for itself would
  // lose the 300 bytes.
  third = std::move(third);
  EXPECT_EQ(cell(Category::scratch).current, 300);
  third.release();
  // A second release must not subtract again, which would drive the totals below 0.
  third.release();
  EXPECT_EQ(cell(Category::scratch).current, 0);
  EXPECT_EQ(cell(Category::scratch).count, 0);
}

TEST(MemoryAccount, WindowPeaksResetWithTheReport) {
  memory::Account account(Category::liveCache, Kind::heap, 500);
  account.resize(200);
  // The report gives the old window peak and then restarts the window at the current bytes: the
  // first read sees 500, the second 200. The lifetime peak isn't reset and stays 500.
  EXPECT_EQ(cell(Category::liveCache, Kind::heap, true).windowPeak, 500);
  EXPECT_EQ(cell(Category::liveCache, Kind::heap, true).windowPeak, 200);
  EXPECT_EQ(cell(Category::liveCache).peak, 500);
}

TEST(MemoryAccount, ConcurrentBookingsAddUp) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      const std::uint32_t owner = memory::ownerId("test:concurrent");
      for (int i = 0; i < 2000; ++i) {
        memory::Account account(Category::synthLines, Kind::heap, 64, owner);
        account.resize(128);
      }
    });
  }
  // Booked while the threads may still be running, so it takes part in the contention and is the
  // only booking left after the joins.
  memory::Account kept(Category::synthLines, Kind::heap, 7);
  for (std::thread& thread : threads) thread.join();
  const memory::Totals totals = cell(Category::synthLines);
  EXPECT_EQ(totals.current, 7);
  EXPECT_EQ(totals.count, 1);
  // Each thread holds at most one account of at most 128 bytes, so the peak can't pass 7 + 8 * 128
  // = 1031. How close it comes depends on scheduling, hence an upper bound only.
  EXPECT_LE(totals.peak, 7 + 8 * 128);
  // The shared owner is back at 0 bytes and has dropped out. The 7 bytes of kept were booked
  // without an owner and aren't listed either.
  EXPECT_TRUE(ownersOf(Category::synthLines, 5).empty());
}

TEST(MemoryOwners, IdsAreStableAndEmptyIsZero) {
  // Id 0 is kept for "no owner", so real names start at 1.
  EXPECT_EQ(memory::ownerId(""), 0u);
  const std::uint32_t first = memory::ownerId("test:owner-a");
  EXPECT_GE(first, 1u);
  EXPECT_EQ(memory::ownerId("test:owner-a"), first);
  // Ids are handed out in sequence, which holds here only because nothing registers another name
  // between the two calls.
  EXPECT_EQ(memory::ownerId("test:owner-b"), first + 1);
}

TEST(MemoryOwners, ReportKeepsTheLargestOwnersPerGroupInIdOrderOnTies) {
  // Registering in this order fixes the ids that break ties. The accounts below are booked with
  // later ahead of earlier, so booking order can't pass for id order.
  const std::uint32_t small = memory::ownerId("test:small");
  const std::uint32_t earlier = memory::ownerId("test:earlier");
  const std::uint32_t later = memory::ownerId("test:later");
  memory::Account a(Category::chunkMaps, Kind::heap, 10, small);
  memory::Account b(Category::chunkMaps, Kind::heap, 30, later);
  memory::Account c(Category::chunkMaps, Kind::heap, 30, earlier);
  memory::Account d(Category::chunkMaps, Kind::mapped, 5, small);

  const std::vector<memory::OwnerBytes> owners = ownersOf(Category::chunkMaps, 2);
  // The limit of 2 applies per category and kind: heap keeps the two owners with 30 bytes and
  // drops small's 10, while mapped has only small's 5, which makes three entries.
  ASSERT_EQ(owners.size(), 3u);
  EXPECT_EQ(owners[0].owner, "test:earlier");
  EXPECT_EQ(owners[0].bytes, 30);
  EXPECT_EQ(owners[1].owner, "test:later");
  EXPECT_EQ(owners[1].kind, Kind::heap);
  EXPECT_EQ(owners[2].owner, "test:small");
  EXPECT_EQ(owners[2].kind, Kind::mapped);
  EXPECT_EQ(owners[2].bytes, 5);
  EXPECT_TRUE(memory::report({0, false}).owners.empty());

  b.release();
  c.resize(0);  // an entry whose bytes return to 0 disappears
  const std::vector<memory::OwnerBytes> left = ownersOf(Category::chunkMaps, 5);
  // What remains is small's heap entry of 10 and its mapped entry of 5. The account c is still
  // active, but at 0 bytes its owner isn't listed.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].owner, "test:small");
  EXPECT_EQ(left[0].bytes, 10);
}

TEST(MemoryShare, BooksCapacityUntilTheLastReferenceAndRecategorizes) {
  std::vector<float> samples;
  // Capacity and size differ so that the test can tell them apart: 1000 floats of 4 bytes are 4000
  // bytes booked, where the size of 10 would give 40. Moving the vector keeps its buffer and so
  // its capacity.
  samples.reserve(1000);
  samples.resize(10, 0.5f);
  std::shared_ptr<const std::vector<float>> shared = memory::share(std::move(samples), Category::stretchPending, 0);
  ASSERT_EQ(shared->size(), 10u);
  EXPECT_EQ(cell(Category::stretchPending).current, 4000);

  memory::recategorize(shared, Category::sources, Category::streamCache);  // not its category
  EXPECT_EQ(cell(Category::stretchPending).current, 4000);
  // A null pointer is accepted and changes nothing.
  memory::recategorize(nullptr, Category::stretchPending, Category::streamCache);

  // Bytes and count both leave the old category and arrive in the new one, without touching the
  // data.
  memory::recategorize(shared, Category::stretchPending, Category::streamCache);
  EXPECT_EQ(cell(Category::stretchPending).current, 0);
  EXPECT_EQ(cell(Category::stretchPending).count, 0);
  EXPECT_EQ(cell(Category::streamCache).current, 4000);
  EXPECT_EQ(cell(Category::streamCache).count, 1);

  std::shared_ptr<const std::vector<float>> copy = shared;
  // The booking belongs to the shared ownership and not to one pointer, so it stays until copy
  // lets go too.
  shared.reset();
  EXPECT_EQ(cell(Category::streamCache).current, 4000);
  copy.reset();
  EXPECT_EQ(cell(Category::streamCache).current, 0);
  EXPECT_EQ(cell(Category::streamCache).count, 0);
}

TEST(MemoryBooked, KeepsTheObjectAndItsBookingTogether) {
  struct Record {
    int value = 42;
  };
  std::shared_ptr<const Record> empty;
  // A null object comes back as null and books nothing, so no count is left without an object.
  EXPECT_EQ(memory::booked(empty, Category::records, 100, 0), nullptr);
  EXPECT_EQ(cell(Category::records).count, 0);

  const std::uint32_t owner = memory::ownerId("records:project");
  auto record = std::make_shared<const Record>();
  std::shared_ptr<const Record> held = memory::booked(record, Category::records, 256, owner);
  // The result points at the same object, with no copy made, and keeps it alive once record is
  // reset. The 256 bytes booked are the figure passed in, not the size of Record.
  EXPECT_EQ(held.get(), record.get());
  record.reset();
  EXPECT_EQ(held->value, 42);
  EXPECT_EQ(cell(Category::records).current, 256);
  ASSERT_EQ(ownersOf(Category::records, 5).size(), 1u);
  EXPECT_EQ(ownersOf(Category::records, 5)[0].owner, "records:project");
  held.reset();
  EXPECT_EQ(cell(Category::records).current, 0);
  EXPECT_TRUE(ownersOf(Category::records, 5).empty());
}

TEST(MemoryReport, ProcessFiguresAndUntrackedBytes) {
  // Books 1 MiB so that heapBytes has a known floor; it may be higher if something else is booked.
  memory::Account account(Category::sources, Kind::heap, 1 << 20);
  const memory::Report report = memory::report({0, false});
  EXPECT_GT(report.residentBytes, 0);
  EXPECT_GE(report.peakResidentBytes, report.residentBytes);
  EXPECT_GT(report.footprintBytes, 0);
  EXPECT_EQ(report.mallocInUseBytes, -1);
  EXPECT_EQ(report.retainedFreeBytes, -1);
  EXPECT_GE(report.heapBytes, 1 << 20);
  // Only the booked heap is subtracted from the footprint; mapped bytes aren't part of this sum.
  EXPECT_EQ(report.untrackedBytes, report.footprintBytes - report.heapBytes);
  EXPECT_EQ(memory::heapInUseBytes(), -1);
  EXPECT_EQ(memory::heapMark(), -1);
  // A mark of -1 means there is no starting figure, so growth since then is 0 and not a difference
  // computed from -1.
  EXPECT_EQ(memory::heapGrowthSince(-1), 0);
  memory::trimHeap();
}

}  // namespace
