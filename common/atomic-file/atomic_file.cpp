#include "common/atomic-file/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/file_flush.h"
#include "platform/os/descriptors/file_lock.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryEnding = ".partial";
// Names left by writers that died (a process id used again after a restart) are skipped; this many
// in a row means something else is wrong.
constexpr int kNameAttempts = 100;

std::error_code systemError(int value) { return {value != 0 ? value : EIO, std::generic_category()}; }

fs::path temporaryPathFor(const fs::path& target, std::uint64_t number) {
  const std::string suffix =
      "." + std::to_string(::getpid()) + "-" + std::to_string(number) + std::string(kTemporaryEnding);
  std::string name = target.filename().native();
  if (name.size() + suffix.size() > kMaxFileNameBytes) {
    std::size_t cut = kMaxFileNameBytes - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return target.parent_path() / (name + suffix);
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The target name a temporary name was made from (cut as temporaryPathFor cuts it); empty for a
// name that is no temporary name.
std::optional<std::string_view> temporaryStem(std::string_view fileName) {
  if (fileName.size() <= kTemporaryEnding.size() || !fileName.ends_with(kTemporaryEnding)) return std::nullopt;
  const std::string_view stem = fileName.substr(0, fileName.size() - kTemporaryEnding.size());
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ids = stem.substr(dot + 1);
  const std::size_t dash = ids.find('-');
  if (dash == std::string_view::npos || !allDigits(ids.substr(0, dash)) || !allDigits(ids.substr(dash + 1))) {
    return std::nullopt;
  }
  return stem.substr(0, dot);
}

bool isTemporaryNameOf(std::string_view fileName, std::string_view targetName) {
  const std::optional<std::string_view> stem = temporaryStem(fileName);
  if (!stem) return false;
  if (*stem == targetName) return true;
  // A long target name is cut so that its temporary names stay within the limit.
  const std::size_t suffix = fileName.size() - stem->size();
  return stem->size() < targetName.size() && targetName.starts_with(*stem) &&
         targetName.size() + suffix > kMaxFileNameBytes;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name still names the open file.
bool namesFile(const char* name, int descriptor) {
  struct stat byName {};
  struct stat open {};
  return ::lstat(name, &byName) == 0 && ::fstat(descriptor, &open) == 0 && sameFile(byName, open);
}

void removeIfAbandoned(const fs::path& path) {
  platform::os::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) return;
  try {
    if (!platform::os::tryLockExclusively(file.get())) return;  // its writer lives
  } catch (const std::system_error&) {
    return;  // no locks here: a living writer's file cannot be told from a dead one's
  }
  // Removed under its lock, and only while the name is still this file's.
  if (namesFile(path.c_str(), file.get())) ::unlink(path.c_str());
}

}  // namespace

AtomicFile::AtomicFile(fs::path target, fs::perms permissions) : target_(std::move(target)) {
  static std::atomic<std::uint64_t> counter{0};
  int error = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary_ = temporaryPathFor(target_, counter.fetch_add(1, std::memory_order_relaxed));
    try {
      file_ = paths::createFile(temporary_.native(), permissions);
    } catch (const std::system_error& malformed) {
      throw AtomicWriteError(AtomicWriteStep::Create, "cannot write", temporary_, target_, malformed.code());
    }
    if (file_ == nullptr) {
      error = errno;
      if (error != EEXIST) break;
      continue;
    }
    try {
      if (holdTemporary()) {
        pending_ = true;
        return;
      }
    } catch (const std::system_error& failure) {
      std::fclose(std::exchange(file_, nullptr));
      std::error_code ignored;
      fs::remove(temporary_, ignored);
      throw AtomicWriteError(AtomicWriteStep::Create, "cannot write", temporary_, target_, failure.code());
    }
    std::fclose(std::exchange(file_, nullptr));
    error = EEXIST;
  }
  throw AtomicWriteError(AtomicWriteStep::Create, "cannot write", temporary_, target_, systemError(error));
}

bool AtomicFile::holdTemporary() {
  lock_ = platform::os::UniqueFd::duplicate(::fileno(file_));
  bool locked = true;
  try {
    locked = platform::os::tryLockExclusively(lock_.get());
  } catch (const std::system_error&) {
    // A file system without locks: no cleaner removes anything there, so the file stays this one's.
  }
  if (locked && namesFile(temporary_.c_str(), lock_.get())) return true;
  lock_.reset();
  return false;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::exchange(other.file_, nullptr)),
      lock_(std::move(other.lock_)),
      pending_(std::exchange(other.pending_, false)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    file_ = std::exchange(other.file_, nullptr);
    lock_ = std::move(other.lock_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (file_ == nullptr) fail(AtomicWriteStep::Write, systemError(EBADF));
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail(AtomicWriteStep::Write, systemError(errno));
}

void AtomicFile::write(std::string_view bytes) {
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void AtomicFile::finish() {
  if (!pending_) fail(AtomicWriteStep::Write, systemError(EBADF));
  if (file_ == nullptr) return;
  std::FILE* file = std::exchange(file_, nullptr);
  // Buffered bytes that the device refuses show up only here; they reach the device before the
  // rename, so a power cut never leaves a renamed, empty target.
  int error = 0;
  if (!platform::os::flushToDevice(file)) {
    error = systemError(errno).value();
  } else if (std::ferror(file) != 0) {
    error = EIO;
  }
  if (std::fclose(file) != 0 && error == 0) error = systemError(errno).value();
  if (error != 0) fail(AtomicWriteStep::Write, systemError(error));
}

void AtomicFile::commit(Move move) {
  finish();
  std::error_code error;
  const bool moved = move != nullptr ? move(temporary_, target_, error) : (fs::rename(temporary_, target_, error), !error);
  if (!moved) fail(AtomicWriteStep::Move, error ? error : systemError(EIO));
  pending_ = false;
  lock_.reset();
  // The rename lives in the folder's entries: until they reach the device, a power cut can bring
  // back the old file, or none, after this reported the new one written.
  const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  if (!platform::os::flushFolderToDevice(folder.c_str())) fail(AtomicWriteStep::Move, systemError(errno));
}

void AtomicFile::discard() noexcept {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  if (pending_) {
    pending_ = false;
    // Removed before its lock goes, so that no cleaner ever finds it unheld.
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
  lock_.reset();
}

void AtomicFile::fail(AtomicWriteStep step, std::error_code code) {
  discard();
  throw AtomicWriteError(step, step == AtomicWriteStep::Move ? "cannot move the file into place" : "cannot write",
                         temporary_, target_, code);
}

void writeFileAtomically(const fs::path& target, std::string_view bytes, AtomicFile::Move move) {
  AtomicFile file(target);
  file.write(bytes);
  file.commit(move);
}

bool isTemporaryFileName(std::string_view fileName) noexcept { return temporaryStem(fileName).has_value(); }

void removeAbandonedTemporaries(const fs::path& target) noexcept {
  try {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string name = target.filename().native();
    std::error_code failure;
    for (fs::directory_iterator entry(folder, failure), end; !failure && entry != end; entry.increment(failure)) {
      if (isTemporaryNameOf(entry->path().filename().native(), name)) removeIfAbandoned(entry->path());
    }
  } catch (...) {
    // Only a cleaning: whatever stays is removed by a later write.
  }
}

}  // namespace tessaro::files
