#include "common/atomic-file/atomic_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/file_flush.h"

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
    if (file_ != nullptr) {
      pending_ = true;
      return;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  throw AtomicWriteError(AtomicWriteStep::Create, "cannot write", temporary_, target_, systemError(error));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::exchange(other.file_, nullptr)),
      pending_(std::exchange(other.pending_, false)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    file_ = std::exchange(other.file_, nullptr);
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
  // The rename lives in the folder's entries: until they reach the device, a power cut can bring
  // back the old file, or none, after this reported the new one written.
  const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  if (!platform::os::flushFolderToDevice(folder.c_str())) fail(AtomicWriteStep::Move, systemError(errno));
}

void AtomicFile::discard() noexcept {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  if (!pending_) return;
  pending_ = false;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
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

bool isTemporaryFileName(std::string_view fileName) noexcept {
  if (fileName.size() <= kTemporaryEnding.size() || !fileName.ends_with(kTemporaryEnding)) return false;
  const std::string_view stem = fileName.substr(0, fileName.size() - kTemporaryEnding.size());
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ids = stem.substr(dot + 1);
  const std::size_t dash = ids.find('-');
  return dash != std::string_view::npos && allDigits(ids.substr(0, dash)) && allDigits(ids.substr(dash + 1));
}

}  // namespace tessaro::files
