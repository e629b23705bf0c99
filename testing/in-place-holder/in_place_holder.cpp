// tso-test-in-place-holder FILE [--journal] [--rewrite-from NEWER --pause-ms N]
//
// Holds FILE as a writer of ours holds it while it rewrites it in place: its exclusive lock (flock)
// and the in-place mark (common/file-replacement/in_place_mark.h), and with --journal a journal
// beside it (its name, locked as a living writer's, never sealed). Prints "held" once it holds them.
// With --rewrite-from, it then writes NEWER's bytes into FILE, 64 KiB at a time with a pause of N ms
// before each, gives it NEWER's size, removes the journal, lets go and prints "done"; without, it
// holds them until it is killed (or stopped, SIGSTOP, as a writer stuck on a stalled share stays).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file-replacement/file_names.h"
#include "common/file-replacement/in_place_mark.h"
#include "common/file-replacement/journal_places.h"
#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/unique_fd.h"

namespace {

namespace fs = std::filesystem;
namespace os = tessaro::platform::os;

int fail(const std::string& what) {
  std::fprintf(stderr, "tso-test-in-place-holder: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tso-test-in-place-holder FILE [--journal] [--rewrite-from NEWER --pause-ms N]\n");
    return 2;
  }
  const fs::path file = fs::absolute(argv[1]);
  bool journal = false;
  std::optional<fs::path> newer;
  long pauseMs = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--journal") {
      journal = true;
    } else if (argument == "--rewrite-from" && i + 1 < argc) {
      newer = argv[++i];
    } else if (argument == "--pause-ms" && i + 1 < argc) {
      pauseMs = std::stol(argv[++i]);
    } else {
      std::fprintf(stderr, "tso-test-in-place-holder: unknown argument %s\n", argument.c_str());
      return 2;
    }
  }
  const os::UniqueFd held(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (!held) return fail("cannot open " + file.string());
  os::lockExclusively(held.get());
  const fs::path beside = tessaro::files::journalBeside(tessaro::files::replacedPath(file));
  os::UniqueFd journalFile;
  if (journal) {
    journalFile = os::UniqueFd(::open(beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!journalFile) return fail("cannot make " + beside.string());
    os::lockExclusively(journalFile.get());
  }
  const tessaro::files::InPlaceMark mark(held.get());
  std::printf("held\n");
  std::fflush(stdout);
  if (!newer) {
    for (;;) ::pause();
  }
  const os::UniqueFd source(::open(newer->c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return fail("cannot open " + newer->string());
  std::vector<char> piece(65536);
  for (off_t at = 0;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const ssize_t count = ::pread(source.get(), piece.data(), piece.size(), at);
    if (count < 0) return fail("cannot read " + newer->string());
    if (count == 0) {
      if (::ftruncate(held.get(), at) != 0) return fail("cannot size " + file.string());
      break;
    }
    if (::pwrite(held.get(), piece.data(), static_cast<std::size_t>(count), at) != count) {
      return fail("cannot write " + file.string());
    }
    at += count;
  }
  if (journal) ::unlink(beside.c_str());
  std::printf("done\n");
  return 0;
}
