/*
 * Checks the signpost switch, from the text of its setting to the events a backend receives. A
 * setting becomes a bit mask of categories, the name of a thread selects its category, and begin
 * and end calls pass both on to the installed backend if it listens. Backend and category are
 * state outside the tests, so the event fixture puts them back.
 */
#include "engine/core/trace/signposts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "engine/core/trace/recording_signpost_backend.h"

namespace core = tessaro::audio_engine::core;

namespace {

TEST(SignpostSetting, ValuesGiveTheirMasks) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> mask;
  };
  // Bit n stands for category n, so render and decode give bits 0 and 4. No mask at all means off,
  // which differs from a mask of 0: switched on with no category selected. "all" counts only as
  // the whole text; in "all," it is an unknown list entry, and unknown or empty entries are
  // skipped.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"1", 0xFFu},
      {"all", 0xFFu},
      {"all,", 0u},
      {"01", 0u},
      {"10", 0u},
      {"Render", 0u},
      {"render,decode", (1u << 0) | (1u << 4)},
      {"render,,bogus,decode", (1u << 0) | (1u << 4)},
      {"other,effects,pool,writer,premix,stretch", 0xEEu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::signpostMaskFromSetting(c.value), c.mask) << (c.value != nullptr ? c.value : "(unset)");
  }
}

TEST(SignpostCategory, FollowsTheThreadNameRole) {
  EXPECT_EQ(core::signpostCategory(), core::kSignpostOtherCategory);  // never named
  // The role must match a whole part of the name: "tso.renderer" is not render and falls to 7, the
  // category for everything else.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"tso.render", 0},  {"tso.stretch.rx", 2}, {"tso.premix.1", 3}, {"tso.decode.4", 4},
      {"tso.pool.2", 5},  {"tso.writer", 6},     {"tso.device.out", 7}, {"tso.renderer", 7},
      {"worker", 7},      {"tso.", 7}};
  for (const auto& [name, index] : cases) {
    core::setSignpostCategory(name);
    EXPECT_EQ(core::signpostCategory(), index) << name;
  }
}

class SignpostEvents : public testing::Test {
 protected:
  void SetUp() override { core::setSignpostBackend(&backend_); }
  void TearDown() override {
    // The backend is a member of the fixture, so its pointer must be withdrawn before the object
    // is destroyed.
    core::setSignpostBackend(nullptr);
    core::setSignpostCategory("");
  }
  core::RecordingSignpostBackend backend_;
};

TEST_F(SignpostEvents, BeginAndEndCarryNameCategoryAndId) {
  core::setSignpostCategory("tso.render");
  // The address of this variable serves as the id that ties the end to its begin.
  int scope = 0;
  core::signpostBegin(&scope, "mixBlock");
  core::signpostEnd(&scope, "mixBlock");
  const auto events = backend_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].begin);
  EXPECT_FALSE(events[1].begin);
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "mixBlock");
    EXPECT_EQ(event.category, "render");
    EXPECT_EQ(event.id, &scope);
  }
}

TEST_F(SignpostEvents, ProcessAudioNamesCountAsEffects) {
  core::setSignpostCategory("tso.render");
  // The text "ProcessAudio" inside the name outweighs the render category of the thread.
  core::signpostBegin(this, "lane ProcessAudio batch");
  ASSERT_EQ(backend_.events().size(), 1u);
  EXPECT_EQ(backend_.events()[0].category, "effects");
}

TEST_F(SignpostEvents, NothingIsWrittenWithoutAListener) {
  backend_.setListening(false);
  core::signpostBegin(this, "quiet");
  core::signpostEnd(this, "quiet");
  EXPECT_TRUE(backend_.events().empty());
  core::setSignpostBackend(nullptr);  // the default backend never listens
  core::signpostBegin(this, "quiet");
  EXPECT_TRUE(backend_.events().empty());
}

// The switch is read once at module load, so each setting runs in a fresh copy of this program.
class SignpostSwitch : public testing::TestWithParam<std::pair<const char*, std::uint32_t>> {};

TEST_P(SignpostSwitch, IsReadAtModuleLoad) {
  // This style runs the program anew for the child, so the module loads again and sees the
  // variable set below. A plain fork would inherit the value already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto [value, mask] = GetParam();
  ASSERT_EQ(setenv("TSO_AE_SIGNPOSTS", value, 1), 0);
  const bool expectEnabled = std::string_view(value) != "0";
  const std::uint32_t expectedMask = mask;
  // The child can report only through its exit code, so the comparison happens there. For "0" the
  // mask is not compared.
  EXPECT_EXIT(
      {
        const bool ok = core::signpostsEnabled() == expectEnabled && (!expectEnabled || core::signpostMask() == expectedMask);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("TSO_AE_SIGNPOSTS");
}

INSTANTIATE_TEST_SUITE_P(Settings, SignpostSwitch,
                         testing::Values(std::make_pair("0", 0xFFu), std::make_pair("1", 0xFFu),
                                         std::make_pair("render,decode", 0x11u), std::make_pair("nothing", 0u)),
                         [](const auto& info) {
                           std::string name = std::string("Value_") + info.param.first;
                           // Test names may hold only letters, digits and underscores, so
                           // "render,decode" becomes Value_render_decode.
                           for (char& c : name) c = c == ',' ? '_' : c;
                           return name;
                         });

TEST(SignpostSwitchDefault, IsOffWhenTheVariableIsUnset) {
  // Someone may run the tests with the variable set, and then the default cannot be observed.
  if (std::getenv("TSO_AE_SIGNPOSTS") == nullptr) {
    EXPECT_FALSE(core::signpostsEnabled());
  }
}

}  // namespace
