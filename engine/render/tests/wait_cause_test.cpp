/*
 * Checks the names of wait codes 1 to 6 and that 0, 7, negative codes and both 32-bit extremes
 * give "nothing", so a table look-up has to bound the code at both ends before it indexes.
 */
#include "engine/render/shared/wait_cause.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace tessaro::audio_engine::render {
namespace {

TEST(WaitCause, EachCodeHasItsNameAndEveryOtherCodeIsNothing) {
  const struct {
    std::int32_t cause;
    std::string_view name;
  } cases[] = {{1, "stems"},   {2, "source plan"}, {3, "source"},  {4, "stretch"},
               {5, "scratch"}, {6, "stream"},      {0, "nothing"}, {7, "nothing"},
               {-1, "nothing"}, {std::numeric_limits<std::int32_t>::min(), "nothing"},
               {std::numeric_limits<std::int32_t>::max(), "nothing"}};
  for (const auto& c : cases) EXPECT_EQ(waitCauseName(c.cause), c.name) << c.cause;
}

}  // namespace
}  // namespace tessaro::audio_engine::render
