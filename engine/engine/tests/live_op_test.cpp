// Live ops carry their fields through the ring's two words unchanged.
#include <gtest/gtest.h>

#include <type_traits>

#include "engine/engine/render/audio_block.h"
#include "engine/engine/engine_options.h"
#include "engine/engine/event_sink.h"
#include "engine/engine/render/live_op.h"
#include "engine/engine/play/play_options.h"
#include "engine/engine/render/plugin_op.h"
#include "engine/engine/render/render_command.h"
#include "engine/effects/fxrack_host.h"
#include "engine/export/effects/dry_on_error_effects_host.h"
#include "engine/export/effects/timed_effects_host.h"

namespace tessaro::audio_engine::engine {
namespace {

// Pins compile-time layout facts first, then builds one op per factory and reads its fields back
// through the accessors; trivial copyability means an op can be moved as plain bytes.
static_assert(std::is_trivially_copyable_v<LiveOp>);
// 16384 + 88 = 16472 bytes, so a field that changes the block's size stops the build here.
static_assert(sizeof(AudioBlock) == 4096 * 4 + 88);
// Variant indices count from zero: an alternative inserted before the twelfth shifts this one and
// fails the build.
static_assert(std::is_same_v<std::variant_alternative_t<11, RenderCommand>, detail::Fence>);
static_assert(std::is_same_v<std::variant_alternative_t<23, RenderCommand>, detail::ControlTableCommand>);

TEST(LiveOpTest, EveryKindReadsBackWhatItCarries) {
  const LiveOp mute = LiveOp::channelMute(40, true);
  EXPECT_EQ(mute.kind, LiveOp::kChannelMute);
  EXPECT_EQ(mute.first(), 40);
  EXPECT_EQ(mute.second(), 1);

  // The negative value must keep its sign beside the other integer, while the double sits in word
  // 1. -12.5 is exact in binary, so plain equality holds.
  const LiveOp override = LiveOp::override(-3, 1027, -12.5);
  EXPECT_EQ(override.first(), -3);
  EXPECT_EQ(override.second(), 1027);
  EXPECT_EQ(override.wordValue(1), -12.5);

  EXPECT_EQ(LiveOp::playStarts(true).firstByte(), 1);
  EXPECT_EQ(LiveOp::automaticVolume(false).firstByte(), 0);
  EXPECT_EQ(LiveOp::metronomeLevel(-6.0).wordValue(0), -6.0);

  // Compared by address: the op hands back the same object, not a copy.
  detail::PluginOp operation;
  EXPECT_EQ(LiveOp::pluginOp(&operation).operation(), &operation);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
