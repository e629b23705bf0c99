/*
 * Runs the loader against the machine's real GLES and EGL libraries, so both must be installed.
 * Temporary folders play the directory argument in its different states: unrelated content, a
 * broken library, one library and both. The checks cover which path is chosen, how entry points
 * are found and how a failure is worded.
 */
#include "platform/gl/gles_libraries.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tessaro::platform::gl {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and deletes it with its contents at the end of the scope.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X's in the buffer itself, so the pattern has to be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "tso_gl_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // Cleanup errors are dropped, since a destructor must not throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns the first match in the listed folders, or an empty path when none has the file.
fs::path systemLibrary(const char* name) {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    if (fs::exists(fs::path(folder) / name)) return fs::path(folder) / name;
  }
  return {};
}

TEST(GlesLibraries, EmptyOrForeignDirectoryTakesTheSystemLibrariesBySoname) {
  TempFolder unrelated;
  std::ofstream(unrelated.path() / "readme.txt") << "nothing here";
  // Both cases must give the bare file name: no directory at all, and one holding only readme.txt.
  for (const std::string& directory : {std::string(), unrelated.path().string()}) {
    EXPECT_EQ(GlesLibraries::libraryPath(directory, kGlesFileName), kGlesFileName);
    std::string error;
    auto libraries = GlesLibraries::load(directory, error);
    ASSERT_TRUE(libraries) << error;
    EXPECT_TRUE(libraries->gles().valid());
    EXPECT_TRUE(libraries->egl().valid());
  }
}

TEST(GlesLibraries, EntryPointsComeFromExportsElseFromEglGetProcAddress) {
  std::string error;
  auto libraries = GlesLibraries::load("", error);
  ASSERT_TRUE(libraries) << error;
  EXPECT_NE(libraries->glEntry("glClear"), nullptr);
  // Equal addresses show that the export was taken and not the resolver's answer.
  EXPECT_EQ(libraries->glEntry("glClear"), libraries->gles().symbol("glClear"));
  EXPECT_NE(libraries->eglEntry("eglInitialize"), nullptr);
  // libglvnd exports only the EGL 1.5 name; the extension's entry point comes through the resolver.
  EXPECT_EQ(libraries->egl().symbol("eglGetPlatformDisplayEXT"), nullptr);
  EXPECT_NE(libraries->eglEntry("eglGetPlatformDisplayEXT"), nullptr);
  EXPECT_EQ(libraries->eglEntry("eglNoSuchEntryPoint"), nullptr);
}

// The bogus file exists, so the directory is chosen and the system's library isn't tried after the
// failure.
TEST(GlesLibraries, AFileThatIsNoLibraryFailsWithItsPathAndNoFallback) {
  TempFolder folder;
  const fs::path bogus = folder.path() / kGlesFileName;
  std::ofstream(bogus) << "this is not a shared library\n";
  std::string error;
  EXPECT_FALSE(GlesLibraries::load(folder.path().string(), error));
  const std::string expectedStart = "can't load " + bogus.string() + " (";
  EXPECT_EQ(error.substr(0, expectedStart.size()), expectedStart) << error;
  EXPECT_EQ(error.back(), ')');
  EXPECT_EQ(error.find("dlopen failed"), std::string::npos) << error;
  // Longer than the start plus the closing bracket means that the loader's text between them isn't
  // empty.
  EXPECT_GT(error.size(), expectedStart.size() + 1);
}

TEST(GlesLibraries, ADirectoryWithOnlyOneLibraryLoadsBothFromThere) {
  const fs::path egl = systemLibrary(kEglFileName);
  ASSERT_FALSE(egl.empty());
  TempFolder folder;
  fs::create_symlink(egl, folder.path() / kEglFileName);
  std::string error;
  EXPECT_FALSE(GlesLibraries::load(folder.path().string(), error));
  // rfind with position 0 can match only at the start, which makes this a prefix check; the GLES
  // file is named because it loads first.
  EXPECT_EQ(error.rfind("can't load " + (folder.path() / kGlesFileName).string() + " (", 0), 0u) << error;

  fs::create_symlink(systemLibrary(kGlesFileName), folder.path() / kGlesFileName);
  error.clear();
  EXPECT_TRUE(GlesLibraries::load(folder.path().string(), error)) << error;
}

}  // namespace
}  // namespace tessaro::platform::gl
