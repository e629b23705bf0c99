/*
 * Checks how Windows-style object names become POSIX ones: a leading slash is added unless
 * present, backslashes stay, and a name that could not be a single object is refused.
 */
#include "platform/os/memory/object_name.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessaro::platform::os {
namespace {

TEST(PosixObjectName, MapsWindowsNames) {
  const struct {
    std::string windowsName;
    std::string posixName;
  } cases[] = {
      {"Local\\tso_audio_ring", "/Local\\tso_audio_ring"},
      {"segment", "/segment"},
      {"/already-posix", "/already-posix"},
      {"Global\\x", "/Global\\x"},
      {"a.b-c_d", "/a.b-c_d"},
      {"..x", "/..x"},
      {std::string(254, 'n'), "/" + std::string(254, 'n')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posixObjectName(c.windowsName), c.posixName) << c.windowsName;
  }
}

TEST(PosixObjectName, RefusesNamesThatAreNotOneObject) {
  // The explicit length 8 keeps the embedded null, at which a plain literal would stop. The
  // 255-letter name is one longer than the longest accepted above.
  const std::string refused[] = {
      "",
      "/",
      "//twice",
      "Local\\a/b",
      "trailing/",
      std::string("nul\0byte", 8),
      ".",
      "..",
      "/..",
      std::string(255, 'n'),
  };
  for (const auto& name : refused) {
    EXPECT_THROW(posixObjectName(name), std::invalid_argument) << name;
  }
}

}  // namespace
}  // namespace tessaro::platform::os
