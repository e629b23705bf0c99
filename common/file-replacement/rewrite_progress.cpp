#include "common/file-replacement/rewrite_progress.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/file-replacement/file_names.h"
#include "common/file-replacement/journal_places.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;

// How often the file and its journal are looked at while a reader waits: often enough for the
// patience, seldom enough that many readers that wait cost little.
constexpr std::chrono::milliseconds kLookEvery{500};

std::int64_t nanoseconds(const timespec& time) noexcept {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Where the file's journal may lie: beside it, in the fallback folder, and where its attribute says.
std::vector<JournalPlace> journalPlaces(int file) {
  const std::optional<std::string> value = journalAttributeOf(file);
  const std::optional<JournalAttribute> attribute = value ? JournalAttribute::parse(*value) : std::nullopt;
  std::vector<JournalPlace> places;
  for (SoughtPlace& sought : journalPlacesOf(openedPath(file), attribute)) places.push_back(std::move(sought.place));
  return places;
}

}  // namespace

RewriteProgress::RewriteProgress(int file) : file_(file), seen_(look()), changed_(Clock::now()), looked_(changed_) {}

bool RewriteProgress::stalled() {
  const Clock::time_point now = Clock::now();
  if (now - looked_ < kLookEvery) return now - changed_ >= kPatience;
  looked_ = now;
  std::vector<Stamp> stamps = look();
  if (stamps != seen_) {
    seen_ = std::move(stamps);
    changed_ = now;
  }
  return now - changed_ >= kPatience;
}

std::vector<RewriteProgress::Stamp> RewriteProgress::look() const {
  const auto stampOf = [](fs::path path, const struct stat* status) {
    Stamp stamp{std::move(path)};
    if (status == nullptr) return stamp;
    stamp.exists = true;
    stamp.size = static_cast<std::uint64_t>(status->st_size);
    stamp.modified = nanoseconds(status->st_mtim);
    stamp.statusChanged = nanoseconds(status->st_ctim);
    return stamp;
  };
  std::vector<Stamp> stamps;
  struct stat status {};
  stamps.push_back(stampOf({}, ::fstat(file_, &status) == 0 ? &status : nullptr));
  // Each looked up as a journal is (journal_places.h), so that a place on a stalled share holds no
  // look.
  for (const JournalPlace& place : journalPlaces(file_)) {
    const bool lies = statusAt(place, status);
    stamps.push_back(stampOf(place.path(), lies ? &status : nullptr));
  }
  return stamps;
}

}  // namespace tessaro::files
