#pragma once
// What a test program's fsync of folders did, for tests of writes that must reach the device with
// their folder: every flush of a folder is noted with what the watched file held at that moment, and
// can be made to fail. Linking tso_testing_folder_flushes wraps the program's fsync (-Wl,--wrap=fsync);
// the flushes of files go to the system untouched.
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::testing {

class FolderFlushes {
 public:
  struct Flush {
    std::string folder;
    std::string file;  // the watched file's bytes when its folder was flushed
  };

  // Starts afresh with `file` as the one whose bytes each folder flush notes: the flushes seen so far
  // are forgotten and flushes reach the system.
  static void startWatching(std::filesystem::path file);
  // Forgets the flushes seen so far.
  static void clear();
  // Every folder flush from now on fails with errno `error` (after it is noted); 0 lets them reach
  // the system again.
  static void failWith(int error);
  static const std::vector<Flush>& seen();
};

}  // namespace tessaro::testing
