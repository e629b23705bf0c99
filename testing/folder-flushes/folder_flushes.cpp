/*
 * Intercepts the program's fsync and keeps a log of folder flushes in state shared by the whole
 * process. Calls enter at __wrap_fsync, and flushNoted tells folders from files, stores a snapshot
 * of the watched file and then fails or forwards the call. The static methods of FolderFlushes
 * only set up, reset or read that state.
 */
#include "testing/folder-flushes/folder_flushes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <utility>

// The linker's --wrap option binds this name to the system's fsync.
extern "C" int __real_fsync(int descriptor);

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

std::vector<FolderFlushes::Flush> flushes;
fs::path watchedFile;
int flushError = 0;  // errno of a failing folder flush; 0: the real one

// A file that cannot be opened reads as empty.
std::string contentOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The program's fsync: a folder's flush is noted, then failed or passed on to the system.
int flushNoted(int descriptor) {
  struct stat status {};
  // A descriptor that fstat rejects is passed on too, so the real fsync reports the error.
  if (::fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode)) return __real_fsync(descriptor);
  char folder[PATH_MAX] = {};
  // readlink adds no terminator, so the string below is built from the returned length.
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), folder, sizeof folder - 1);
  flushes.push_back({std::string(folder, length > 0 ? std::size_t(length) : 0), contentOf(watchedFile)});
  if (flushError != 0) {
    // Set last, because reading the watched file may change errno.
    errno = flushError;
    return -1;
  }
  return __real_fsync(descriptor);
}

}  // namespace

void FolderFlushes::startWatching(fs::path file) {
  watchedFile = std::move(file);
  flushes.clear();
  flushError = 0;
}

void FolderFlushes::clear() { flushes.clear(); }

void FolderFlushes::failWith(int error) { flushError = error; }

const std::vector<FolderFlushes::Flush>& FolderFlushes::seen() { return flushes; }

}  // namespace tessaro::testing

extern "C" int __wrap_fsync(int descriptor) { return tessaro::testing::flushNoted(descriptor); }
