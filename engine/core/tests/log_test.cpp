/*
 * Captures standard error around single log calls to pin down the default sink's exact output, the
 * level threshold and the treatment of text that is not NUL-terminated.
 */
#include "engine/core/system/log.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace core = tessaro::audio_engine::core;

namespace {

// The capture has to start before the call, and fetching the text also ends it, so each call sees
// only its own output.
std::string printed(core::LogLevel level, std::string_view text) {
  testing::internal::CaptureStderr();
  core::log(level, text);
  return testing::internal::GetCapturedStderr();
}

TEST(EngineLog, DefaultSinkPrintsLevelNameAndText) {
  EXPECT_EQ(printed(core::LogLevel::warning, "x"), "[audio-engine] warning: x\n");
  EXPECT_EQ(printed(core::LogLevel::info, "started"), "[audio-engine] info: started\n");
  EXPECT_EQ(printed(core::LogLevel::error, "failed"), "[audio-engine] error: failed\n");
  EXPECT_EQ(printed(core::LogLevel::info, ""), "[audio-engine] info: \n");
}

TEST(EngineLog, DebugLinesAreDroppedBeforeTheSink) {
  EXPECT_EQ(printed(core::LogLevel::debug, "hidden"), "");
  EXPECT_FALSE(core::logEnabled(core::LogLevel::debug));
  EXPECT_TRUE(core::logEnabled(core::LogLevel::info));
  EXPECT_TRUE(core::logEnabled(core::LogLevel::warning));
  EXPECT_TRUE(core::logEnabled(core::LogLevel::error));
}

TEST(EngineLog, UnknownLevelAboveTheThresholdPrintsQuestionMark) {
  // 7 passes the threshold but has no name to print.
  EXPECT_EQ(printed(static_cast<core::LogLevel>(7), "odd"), "[audio-engine] ?: odd\n");
}

TEST(EngineLog, TextIsLimitedToItsViewAndEndsAtANulByte) {
  const char buffer[] = "abcdef";
  // No NUL follows the third character, so reading on past the view would print "abcdef".
  EXPECT_EQ(printed(core::LogLevel::info, std::string_view(buffer, 3)), "[audio-engine] info: abc\n");
  EXPECT_EQ(printed(core::LogLevel::info, std::string_view("ab\0cd", 5)), "[audio-engine] info: ab\n");
}

}  // namespace
