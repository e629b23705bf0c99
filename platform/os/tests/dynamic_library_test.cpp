/*
 * Loads real system libraries and checks symbol lookup, moving, closing and the error texts. A
 * plain lookup answers null for an unknown name, while the requiring one throws with the loader's
 * message.
 */
#include "platform/os/processes/dynamic_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace tessaro::platform::os {
namespace {

TEST(DynamicLibrary, LoadsARealLibraryAndFindsItsFunctions) {
  DynamicLibrary libm = DynamicLibrary::open("libm.so.6");
  auto* cosine = libm.function<double(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(libm.symbol("tso_no_such_symbol"), nullptr);
  try {
    libm.requireSymbol("tso_no_such_symbol");
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find("dlsym failed: "), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("tso_no_such_symbol"), std::string::npos);
  }

  DynamicLibrary moved = std::move(libm);
  EXPECT_FALSE(libm.valid());
  EXPECT_NE(moved.requireSymbol("sin"), nullptr);
  moved.close();
  // After close a lookup answers null instead of reaching the loader with a dead handle.
  EXPECT_EQ(moved.symbol("sin"), nullptr);
}

TEST(DynamicLibrary, APinnedLibraryStaysLoadedAfterItsClose) {
  const char* name = "libz.so.1";
  // RTLD_NOLOAD yields a handle only if the library is already loaded, in which case the test
  // could prove nothing about pinning. That handle adds a reference, so it is closed again.
  if (void* loaded = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(loaded);
    GTEST_SKIP() << name << " is already part of this process";
  }
  {
    DynamicLibrary zlib = DynamicLibrary::open(name, {.pinned = true});
    EXPECT_NE(zlib.symbol("zlibVersion"), nullptr);
    // The pin has to survive a move as well as the close.
    DynamicLibrary moved = std::move(zlib);
    moved.close();
    EXPECT_FALSE(moved.valid());
  }
  // Nothing here holds a handle any more, so a non-null result comes from the pin.
  void* still = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still != nullptr) ::dlclose(still);
}

TEST(DynamicLibrary, MissingLibraryReportsTheLoadersText) {
  for (const std::string path : {"libtso_missing.so", "/nonexistent/libtso_missing.so"}) {
    try {
      DynamicLibrary::open(path);
      FAIL() << path;
    } catch (const std::system_error& error) {
      const std::string text = error.what();
      // rfind with position 0 can match only at the start, which makes this a prefix check.
      EXPECT_EQ(text.rfind("dlopen failed: ", 0), 0u) << text;
      EXPECT_NE(text.find("libtso_missing.so"), std::string::npos) << text;
      EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace tessaro::platform::os
