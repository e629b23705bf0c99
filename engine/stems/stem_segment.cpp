/*
 * Stores separated stems as one file per segment and reads single stems back out of them. A file
 * has no header: its planes of 32-bit floats follow one another, and the frame count comes from
 * the file size. The writer fills a temporary file and moves it into place, while readers take no
 * lock and treat a file that looks inconsistent as one being replaced, trying again a few times.
 * When a full-quality segment is missing, lookups of stem kinds up to 3 fall back to the legacy
 * container.
 */
#include "engine/stems/stem_segment.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/file-replacement/file_placement.h"
#include "common/file-replacement/temporary_file.h"
#include "common/long-paths/local_file.h"
#include "engine/core/system/files.h"
#include "engine/core/threads/thread_names.h"
#include "engine/stems/legacy_container.h"
#include "engine/stems/segment_file_name.h"
#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/positional_write.h"

namespace tessaro::audio_engine::stems {
namespace fs = std::filesystem;
namespace {

static_assert(std::endian::native == std::endian::little, "segment files hold little-endian floats as in memory");

// Three attempts with a pause before the second and the third, so a read that keeps failing sleeps
// about 100 ms in total.
constexpr int kAttempts = 3;
constexpr auto kRetryDelay = std::chrono::milliseconds(50);
constexpr std::int64_t kLegacySegmentFrames = 308700;
// Shared by the threads of this process. Together with the process id it keeps the temporary names
// of simultaneous writers apart.
std::atomic<std::uint64_t> temporaryCounter{0};

// An error while looking, such as a folder that cannot be read, counts as no file instead of
// throwing.
bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

void createFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw fs::filesystem_error("create_directories", folder, error);
}

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One reading attempt: a segment, none, or none that asks for another attempt.
struct Attempt {
  std::optional<StemSegment> segment;
  bool again = false;
};

// Loops because one read may return fewer bytes than asked for. Reaching the end early or a system
// error gives false, possibly with `into` partly filled, so callers must then drop the buffer.
bool readFloats(int fd, std::uint64_t offset, std::vector<float>& into, std::int64_t count) {
  into.resize(static_cast<std::size_t>(count));
  const auto bytes = std::as_writable_bytes(std::span(into));
  try {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t got = platform::os::readAt(fd, offset + done, bytes.subspan(done));
      if (got == 0) return false;
      done += got;
    }
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

Attempt attempt(const fs::path& cacheDirectory, const std::string& audioKey, std::int32_t stemKind,
                std::int32_t index, bool fast, const StemSelection& selection) {
  const FileTypeInfo& info = fileTypeInfo(selection.type);
  const fs::path path = cacheDirectory / segmentFileName(audioKey, selection.type, index);
  // Taken before the file is opened and compared with a second stamp after the last read, so a
  // replacement at any moment in between shows up as a difference.
  const core::FileStamp before = core::fileStamp(path);
  if (!before.ok) {
    if (fast || stemKind > 3) return {};
    auto planes = readSegmentFile(cacheDirectory / legacySegmentFileName(audioKey, index), stemKind);
    if (!planes) return {};
    return {StemSegment{index, index * kLegacySegmentFrames, 44100, std::move(planes->left), std::move(planes->right)}};
  }
  const File file(core::openFile(path, "rb"));
  if (!file) return {};
  const int fd = ::fileno(file.get());
  std::uint64_t size = 0;
  try {
    // Asked of the open descriptor, not of the path, so the size belongs to the file that is about
    // to be read even if its name now leads to another.
    size = platform::os::fileSize(fd);
  } catch (const std::system_error&) {
    return {};
  }
  const auto planes = static_cast<std::uint64_t>(info.planes);
  // The size must hold whole floats and the same number for each plane. With four planes, 1600
  // bytes make 100 frames, while 1604 bytes ask for another attempt, as does an empty file.
  if (size % 4 != 0 || size < 4 || (size / 4) % planes != 0) return {{}, true};
  const auto frames = static_cast<std::int64_t>(size / 4 / planes);
  // Longer than any segment: not a segment file (and no reason to allocate for it).
  if (frames > info.segmentFrames) return {};
  // A short segment is accepted only as the last of its track. The limit check keeps `index + 1`
  // from overflowing.
  if (frames < info.segmentFrames && index < std::numeric_limits<std::int32_t>::max() &&
      isRegularFile(cacheDirectory / segmentFileName(audioKey, selection.type, index + 1))) {
    return {{}, true};  // a segment followed by another is whole: this one is still being replaced
  }
  StemSegment segment;
  const auto planeBytes = static_cast<std::uint64_t>(frames) * 4;
  // Planes lie back to back, so plane 2 of a 100-frame segment starts at byte 2 x 400 = 800.
  if (!readFloats(fd, static_cast<std::uint64_t>(selection.firstPlane) * planeBytes, segment.left, frames)) {
    return {{}, true};
  }
  if (selection.stereo &&
      !readFloats(fd, static_cast<std::uint64_t>(selection.firstPlane + 1) * planeBytes, segment.right, frames)) {
    return {{}, true};
  }
  const core::FileStamp after = core::fileStamp(path);
  if (!after.ok || after != before) return {{}, true};
  if (!selection.stereo) segment.right = segment.left;
  segment.index = index;
  segment.startFrame = index * info.segmentFrames;
  segment.sampleRate = info.sampleRate;
  return {std::move(segment)};
}

}  // namespace

void writeSegmentFile(const fs::path& cacheDirectory, const std::string& audioKey, FileType type, std::int32_t index,
                      std::span<const std::span<const float>> planes) {
  const FileTypeInfo& info = fileTypeInfo(type);
  // The checks down to the equal lengths come before anything is created on disk. Readers divide
  // the file size by the number of planes, so a missing or shorter plane would shift where the
  // others are read from.
  if (planes.size() != static_cast<std::size_t>(info.planes)) {
    throw std::invalid_argument(std::string(info.name) + " segments have " + std::to_string(info.planes) +
                                " planes, got " + std::to_string(planes.size()));
  }
  if (planes[0].empty()) throw std::invalid_argument("refusing to cache an empty segment");
  for (const auto& plane : planes) {
    if (plane.size() != planes[0].size()) throw std::invalid_argument("segment planes differ in length");
  }
  createFolder(cacheDirectory);
  const fs::path temporaryFolder = tempDirectory(cacheDirectory);
  createFolder(temporaryFolder);

  const std::string name = segmentFileName(audioKey, type, index);
  const fs::path target = cacheDirectory / name;
  // Always a new file of this writer's own: a name that is taken (by a file or a link that an
  // earlier process left) is passed over, never written through. Removed on every way out but its
  // move into place.
  files::TemporaryFile temporary;
  try {
    temporary = files::TemporaryFile::underNewName(
        [&] {
          // The counter moves on with each call, so when a name is taken the next try gets a
          // different one.
          return temporaryFolder / (name + "." + std::to_string(core::processId()) + "." +
                                    std::to_string(temporaryCounter.fetch_add(1) + 1));
        },
        paths::kNewFilePermissions);
  } catch (const files::TemporaryFileError& error) {
    throw std::runtime_error("cannot create " + error.path().string());
  }
  try {
    std::uint64_t written = 0;
    for (const auto& plane : planes) {
      platform::os::writeAt(temporary.descriptor(), written, std::as_bytes(plane));
      written += plane.size_bytes();
    }
  } catch (const std::system_error&) {
    throw std::runtime_error("cannot write " + temporary.path().string());
  }
  // Flushed, then moved only while its name still leads to it, and the folder flushed.
  try {
    files::placeFile(temporary, target, &core::renameWithRetry);
  } catch (const files::PlacementError& error) {
    if (error.step() == files::PlacementStep::flush) throw std::runtime_error("cannot write " + temporary.path().string());
    throw fs::filesystem_error("cannot move the segment into place", temporary.path(), target, error.code());
  }
  // In place: its close ends this writer's hold on it.
  temporary.close();
  // Done after the full-quality file is in place, so a failed write leaves the older files usable.
  // Failing to remove them is ignored: the legacy file is consulted only when the new one is
  // missing.
  if (type == FileType::stems) {
    std::error_code ignored;
    fs::remove(cacheDirectory / segmentFileName(audioKey, FileType::stemsFast, index), ignored);
    fs::remove(cacheDirectory / legacySegmentFileName(audioKey, index), ignored);
  }
}

// Looks at names alone. A file that exists may still be rejected by `readStemSegment` for its
// size, so true does not promise a segment.
bool segmentFileExists(const fs::path& cacheDirectory, const std::string& audioKey, std::int32_t stemKind,
                       std::int32_t index, bool fast) {
  const auto selection = selectStem(stemKind, fast);
  if (!selection || index < 0) return false;
  if (isRegularFile(cacheDirectory / segmentFileName(audioKey, selection->type, index))) return true;
  return !fast && stemKind <= 3 && isRegularFile(cacheDirectory / legacySegmentFileName(audioKey, index));
}

std::optional<StemSegment> readStemSegment(const fs::path& cacheDirectory, const std::string& audioKey,
                                           std::int32_t stemKind, std::int32_t index, bool fast) {
  const auto selection = selectStem(stemKind, fast);
  if (!selection || index < 0) return std::nullopt;
  for (int i = 0; i < kAttempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(kRetryDelay);
    Attempt result = attempt(cacheDirectory, audioKey, stemKind, index, fast, *selection);
    // A definite answer ends the loop at once, including that there is no segment. After three
    // unsettled attempts the caller gets the same empty result as for a missing file.
    if (!result.again) return std::move(result.segment);
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::stems
