#pragma once
// Whether another's rewrite in place of a file (one that holds the file's lock and its in-place mark,
// in_place_mark.h) goes on: a reader that waits for it waits while it shows progress, and gives up
// once it has shown none for a while, so that a writer that was stopped, or that hangs on a stalled
// share, keeps nobody waiting for ever. Progress is any change of the file (its size, its
// modification or status time: a write, a cut, its attribute set) or of its journal
// (rewrite_journal.h) where its name or its attribute places it (journal_places.h: made, written,
// removed), as a slow drive's long rewrite keeps showing while it writes the journal and then the
// file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tessaro::files {

class RewriteProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a rewrite may show no progress before its readers give up on it: longer than a slow
  // drive's flush of what it was given.
  static constexpr std::chrono::seconds kPatience{10};

  // Starts watching the file through its open file `file`, from the state it is in now.
  explicit RewriteProgress(int file);

  // Whether the rewrite has shown no progress for kPatience. Looks again where the last look lies a
  // moment back. Never throws but for want of memory.
  bool stalled();

 private:
  struct Stamp {
    std::filesystem::path path;  // empty for the file itself
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t statusChanged = 0;
    bool operator==(const Stamp&) const = default;
  };

  std::vector<Stamp> look() const;

  int file_;
  std::vector<Stamp> seen_;
  Clock::time_point changed_;
  Clock::time_point looked_;
};

}  // namespace tessaro::files
