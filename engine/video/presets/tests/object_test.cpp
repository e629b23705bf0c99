/*
 * Checks the storage behind the equations: the table that gives names their slots, the objects
 * that hold a number per slot, the helpers that copy or select slots, and the megabuf buffers. An
 * unset slot reads NaN, and the helpers use that to tell set members from missing ones. Buffers
 * hang on an object as shared pointers, so copying an object's members can share a buffer instead
 * of duplicating it. A last test pins the random generator's first draw.
 */
#include "engine/video/presets/equations/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/video/presets/equations/mega_buf.h"
#include "engine/video/presets/equations/variable_table.h"
#include "engine/video/presets/next_random.h"

namespace bc = tessaro::audio_engine::video::bc;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(VisualizerVariables, SlotsAreDenseAndStable) {
  bc::VariableTable table;
  EXPECT_EQ(table.slotOf("zoom"), 0);
  EXPECT_EQ(table.slotOf("warp"), 1);
  // Asking for a known name again returns its old slot and adds no entry.
  EXPECT_EQ(table.slotOf("zoom"), 0);
  ASSERT_EQ(table.names().size(), 2u);
  EXPECT_EQ(table.names()[1], "warp");
}

TEST(VisualizerVariables, UnsetSlotsReadNaN) {
  bc::Object object;
  EXPECT_TRUE(std::isnan(object.get(0)));
  // Storing at slot 5 grows the object to six slots and fills the gap below with NaN; reading past
  // the end gives NaN and doesn't grow it.
  object.set(5, 1.0);
  EXPECT_EQ(object.size(), 6u);
  for (int slot = 0; slot < 5; ++slot) EXPECT_TRUE(std::isnan(object.get(slot))) << slot;
  EXPECT_EQ(object.get(5), 1.0);
  EXPECT_TRUE(std::isnan(object.get(6)));
}

TEST(VisualizerVariables, CopyFromTakesOnlySetSlotsAndPresentBuffers) {
  bc::Object target;
  target.set(3, 7.0);
  target.megabuf = std::make_shared<bc::MegaBuf>();
  const auto ownBuffer = target.megabuf;
  bc::Object other;
  other.set(1, 2.0);
  other.set(4, 9.0);
  other.gmegabuf = std::make_shared<bc::MegaBuf>();
  // Slot 3 is unset in the source, so the target keeps its 7. The source has no megabuf, so the
  // target's own stays, while gmegabuf becomes the same buffer as the source's.
  target.copyFrom(other);
  EXPECT_EQ(target.get(1), 2.0);
  EXPECT_EQ(target.get(3), 7.0);
  EXPECT_EQ(target.get(4), 9.0);
  EXPECT_EQ(target.megabuf, ownBuffer);
  EXPECT_EQ(target.gmegabuf, other.gmegabuf);
}

TEST(VisualizerVariables, PickTurnsNaNAndZerosIntoPlusZero) {
  bc::Object source;
  source.set(0, kNaN);
  source.set(1, -0.0);
  source.set(2, 4.5);
  source.megabuf = std::make_shared<bc::MegaBuf>();
  // Slot 6 lies past the end of the source, yet it's picked as +0 like the NaN and the -0. Slot 3
  // isn't listed, so it stays unset in the result.
  const std::int32_t slots[] = {0, 1, 2, 6};
  const auto picked = bc::pick(source, slots);
  for (const auto slot : {0, 1, 6}) {
    EXPECT_EQ(picked.get(slot), 0.0) << slot;
    EXPECT_FALSE(std::signbit(picked.get(slot))) << slot;
  }
  EXPECT_EQ(picked.get(2), 4.5);
  EXPECT_TRUE(std::isnan(picked.get(3)));
  EXPECT_FALSE(picked.megabuf);
}

TEST(VisualizerVariables, SetAndNewSlots) {
  bc::Object object;
  object.set(4, 1);
  object.set(1, 1);
  object.set(2, 1);
  // The result is in slot order, not in the order of the set calls.
  EXPECT_EQ(bc::setSlots(object), (std::vector<std::int32_t>{1, 2, 4}));
  // A known slot that the object lacks, such as 9, has no effect; removing 2 from 1, 2, 4 leaves 1
  // and 4.
  const std::int32_t known[] = {2, 9};
  EXPECT_EQ(bc::newSlots(object, known), (std::vector<std::int32_t>{1, 4}));
}

TEST(VisualizerVariables, BaseValuesUnderGlobals) {
  bc::VariableTable table;
  bc::Object globals;
  globals.set(table.slotOf("time"), 3.0);
  globals.set(table.slotOf("zoom"), 2.0);
  globals.gmegabuf = std::make_shared<bc::MegaBuf>();
  const bc::BaseValues base = {{"zoom", 1.0}, {"decay", 0.98}};
  // Globals win over base values here, so zoom is 2 and not 1, and decay comes from the base
  // because the globals lack it.
  auto object = bc::withBaseValues(table, base, globals);
  EXPECT_EQ(object.get(table.slotOf("zoom")), 2.0);
  EXPECT_EQ(object.get(table.slotOf("decay")), 0.98);
  EXPECT_EQ(object.get(table.slotOf("time")), 3.0);
  EXPECT_EQ(object.gmegabuf, globals.gmegabuf);
  object.set(table.slotOf("decay"), 0.5);
  // Unlike withBaseValues, this overwrites: zoom falls from 2 back to 1 and decay from 0.5 to
  // 0.98.
  bc::setBaseValues(object, table, base);
  EXPECT_EQ(object.get(table.slotOf("decay")), 0.98);
  EXPECT_EQ(object.get(table.slotOf("zoom")), 1.0);
}

TEST(VisualizerVariables, VariableGroups) {
  bc::VariableTable table;
  const auto q = bc::qSlots(table);
  const auto t = bc::tSlots(table);
  const auto reg = bc::regSlots(table);
  ASSERT_EQ(q.size(), 32u);
  ASSERT_EQ(t.size(), 8u);
  ASSERT_EQ(reg.size(), 100u);
  // q and t count from 1, while reg counts from 00 with two digits.
  EXPECT_EQ(table.names()[static_cast<std::size_t>(q[31])], "q32");
  EXPECT_EQ(table.names()[static_cast<std::size_t>(t[0])], "t1");
  EXPECT_EQ(table.names()[static_cast<std::size_t>(reg[0])], "reg00");
  EXPECT_EQ(table.names()[static_cast<std::size_t>(reg[9])], "reg09");
  EXPECT_EQ(table.names()[static_cast<std::size_t>(reg[99])], "reg99");
}

TEST(VisualizerMegaBuf, DenseAndSparseElements) {
  bc::MegaBuf buffer;
  // Whole indices from 0 to 1048575 are dense and read 0 until stored. Fractions, negatives and
  // larger indices are sparse keys and read NaN until stored.
  EXPECT_EQ(buffer.load(70000), 0.0);
  EXPECT_TRUE(std::isnan(buffer.load(0.5)));
  EXPECT_TRUE(std::isnan(buffer.load(-1)));
  EXPECT_TRUE(std::isnan(buffer.load(1048576)));
  EXPECT_EQ(buffer.load(1048575), 0.0);
  buffer.store(4095, 1);
  buffer.store(4096, 2);
  buffer.store(0.5, 7);
  buffer.store(-1, 8);
  buffer.store(1048576, 9);
  EXPECT_EQ(buffer.load(4095), 1.0);
  EXPECT_EQ(buffer.load(4096), 2.0);
  EXPECT_EQ(buffer.load(0.5), 7.0);
  EXPECT_EQ(buffer.load(-1), 8.0);
  EXPECT_EQ(buffer.load(1048576), 9.0);
  buffer.store(kNaN, 3);
  // A NaN index still reads NaN after a store, whereas infinity works as an ordinary sparse key.
  EXPECT_TRUE(std::isnan(buffer.load(kNaN)));
  buffer.store(std::numeric_limits<double>::infinity(), 4);
  EXPECT_EQ(buffer.load(std::numeric_limits<double>::infinity()), 4.0);
}

TEST(VisualizerMegaBuf, SparseEntriesAreCapped) {
  bc::MegaBuf buffer;
  for (std::size_t i = 0; i < bc::MegaBuf::kSparseLimit; ++i) {
    ASSERT_TRUE(buffer.store(-1.0 - static_cast<double>(i), 1.0));
  }
  // The cap refuses a new sparse key by returning false, and the value isn't kept.
  EXPECT_FALSE(buffer.store(0.25, 1.0));
  EXPECT_TRUE(std::isnan(buffer.load(0.25)));
  // Replacing a kept key and dense stores still work at the cap.
  EXPECT_TRUE(buffer.store(-1.0, 5.0));
  EXPECT_EQ(buffer.load(-1.0), 5.0);
  EXPECT_TRUE(buffer.store(12.0, 6.0));
}

TEST(VisualizerRandom, MulberryFromStateZero) {
  std::uint32_t state = 0;
  EXPECT_EQ(bc::nextRandom(state), 0.26642920868471265);
  EXPECT_EQ(state, 0x6D2B79F5u);
}

}  // namespace
