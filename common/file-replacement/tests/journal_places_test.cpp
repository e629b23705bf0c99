// Where a rewrite's journal lies, on real ext4 file systems in loop-mounted images, and how the next
// open finds it again after the file system came back otherwise: through another loop device (another
// device number, as a drive plugged in again or a share mounted anew gets), at another folder, with
// the folder of the name it was written through renamed, opened through the file's other name. The
// journal lies on the file's own file system, never in a folder in memory, and a journal that never
// changed the file, or that no longer matches it, never keeps a later rewrite out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file-replacement/interrupted_rewrite.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/rewrite_journal.h"
#include "common/file-replacement/tests/loop_image.h"
#include "common/file-replacement/tests/rewrite_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessaro::files::RewriteJournal;
using tessaro::files::RewriteRecord;
using namespace tessaro::files::testing;

// Where a journal is to lie: in the user's cache folder on the file's file system, in this user's
// folder at the file system's top, or beside the file, where neither of those can take it.
enum class Place { cache, top, beside };

const char* nameOf(Place place) {
  switch (place) {
    case Place::cache:
      return "the cache folder on the file system";
    case Place::top:
      return "the file system's top";
    case Place::beside:
      return "beside the file";
  }
  return "";
}

class JournalPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("journal-places-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    image_ = std::make_unique<LoopImage>(folder_);
    if (!image_->mounted()) GTEST_SKIP() << image_->failure();
    // The user's cache folder, on another file system than the image's.
    ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("TMPDIR");
    image_.reset();
    fs::remove_all(folder_);
  }

  fs::path top() const { return image_->top(); }

  // Lets the journal lie only in `place` of those this user (root) could put it in: the cache folder
  // moved onto the image, or this user's folder at the top taken by a file that is no folder.
  void allow(Place place) const {
    fs::remove_all(top() / ".tessaro-0");
    ::setenv("XDG_CACHE_HOME", (place == Place::cache ? top() / "cache" : folder_ / "cache").c_str(), 1);
    if (place == Place::beside) writeFile(top() / ".tessaro-0", "no folder");
  }

  fs::path folderOf(Place place) const {
    switch (place) {
      case Place::cache:
        return top() / "cache" / "tessaro" / "rewrites";
      case Place::top:
        return top() / ".tessaro-0";
      case Place::beside:
        return top() / "library";
    }
    return {};
  }

  fs::path folder_;
  std::unique_ptr<LoopImage> image_;
};

// The journals of this system's own anywhere on the image.
std::vector<fs::path> journalsUnder(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".journal") found.push_back(entry.path());
  }
  return found;
}

// Whichever of the changes a file system sees between a kill and the next open, and whichever name
// the file is next opened by, by a read or a write, the next open finds the journal and writes the
// new content whole: the journal is named by the file's inode and birth time and lies in the folders
// every open looks in on the file's own file system, or beside the name it was written through,
// which the file's attribute names by its path from the top of the file system. (A journal beside a
// name whose folder was renamed is found through that name alone.)
TEST_F(JournalPlacesTest, AJournalIsFoundWhateverDeviceMountPointOrNameTheFileIsOpenedBy) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  enum class Change { none, anotherDevice, anotherFolder, folderRenamed };
  const std::pair<Change, const char*> changes[] = {{Change::none, "mounted as it was"},
                                                    {Change::anotherDevice, "mounted through another loop device"},
                                                    {Change::anotherFolder, "mounted at another folder"},
                                                    {Change::folderRenamed, "its first name's folder renamed"}};
  int round = 0;
  for (const Place place : {Place::cache, Place::top, Place::beside}) {
    for (const auto& [change, changed] : changes) {
      for (const bool throughOther : {false, true}) {
        if (place == Place::beside && change == Change::folderRenamed && throughOther) continue;
        const bool byWrite = ++round % 2 == 0;
        const std::string what = std::string(nameOf(place)) + ", " + changed + ", then a " + (byWrite ? "write" : "read") +
                                 " through the " + (throughOther ? "other name" : "first name");
        allow(place);
        // What a case before this one failed to mend is no part of this one.
        for (const fs::path& left : journalsUnder(top())) fs::remove(left);
        for (const char* folder : {"library", "backup"}) fs::create_directories(top() / folder);
        writeFile(top() / "library" / "track.flac", rewrite.old);
        fs::create_hard_link(top() / "library" / "track.flac", top() / "backup" / "track.flac");
        const fs::path journal = sealedAndKilled(top() / "library" / "track.flac", rewrite);
        EXPECT_EQ(journal.parent_path(), folderOf(place)) << what;
        // Torn where a kill tears it, half of it written.
        std::fstream(top() / "library" / "track.flac", std::ios::binary | std::ios::in | std::ios::out)
            .write(rewrite.expected().data(), static_cast<std::streamsize>(rewrite.expected().size() / 2 / 4096 * 4096));
        fs::path first = "library";
        if (change == Change::anotherDevice) ASSERT_TRUE(image_->remount(true)) << image_->failure();
        if (change == Change::anotherFolder) {
          ASSERT_TRUE(image_->remount(false, folder_ / ("elsewhere-" + std::to_string(round)))) << image_->failure();
          if (place == Place::cache) ::setenv("XDG_CACHE_HOME", (top() / "cache").c_str(), 1);
        }
        if (change == Change::folderRenamed) {
          fs::rename(top() / "library", top() / "library-renamed");
          first = "library-renamed";
        }
        const fs::path opened = top() / (throughOther ? fs::path("backup") : first) / "track.flac";
        if (byWrite) {
          const int file = ::open(opened.c_str(), O_RDWR | O_CLOEXEC);
          ASSERT_GE(file, 0) << what;
          { RewriteJournal next(file); }
          ::close(file);
        } else {
          tessaro::files::finishInterruptedRewrite(opened.string());
        }
        EXPECT_TRUE(contentOf(opened) == rewrite.expected()) << what;
        EXPECT_EQ(journalsUnder(top()), std::vector<fs::path>{}) << what;
        EXPECT_EQ(::getxattr(opened.c_str(), tessaro::files::kJournalAttribute, nullptr, 0), -1) << what;
        for (const fs::path& folder : {top() / first, top() / "backup"}) fs::remove_all(folder);
      }
    }
  }
}

// A rewrite through the file's other name, in another folder, first finishes the journal that a
// kill left beside the first name, which the file's attribute names: a file has one journal, and an
// old journal is never written over the content of a later rewrite.
TEST_F(JournalPlacesTest, ARewriteThroughAnotherNameFinishesTheJournalLeftBesideTheFirst) {
  const MovingRewrite first = tagGrownIntoPadding();
  allow(Place::beside);
  for (const char* folder : {"library", "backup"}) fs::create_directories(top() / folder);
  const fs::path file = top() / "library" / "track.flac";
  const fs::path other = top() / "backup" / "track.flac";
  writeFile(file, first.old);
  fs::create_hard_link(file, other);
  const fs::path left = sealedAndKilled(file, first);
  ASSERT_EQ(left.parent_path(), top() / "library");
  const MovingRewrite second{first.expected(), std::string(300000, 'U'), first.expected().size() - 300000, 300000};
  const int descriptor = ::open(other.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  {
    RewriteJournal journal(descriptor);
    EXPECT_EQ(journal.path().parent_path(), top() / "backup");
    EXPECT_FALSE(fs::exists(left));
    second.addTo(journal, descriptor);
    journal.apply(second.expected().size());
  }
  ::close(descriptor);
  EXPECT_TRUE(contentOf(file) == second.expected());
  tessaro::files::finishInterruptedRewrite(file.string());
  EXPECT_TRUE(contentOf(file) == second.expected());
  EXPECT_EQ(journalsUnder(top()), std::vector<fs::path>{});
}

// A journal that never changed the file (its writer killed before it sealed it) or that no longer
// matches the file (another program changed the file since) is set aside wherever the file's
// attribute finds it, even beside a name the file no longer has there: every later rewrite, through
// either name, is made.
TEST_F(JournalPlacesTest, AJournalThatNeverChangedTheFileOrNoLongerMatchesItNeverKeepsARewriteOut) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  allow(Place::beside);
  for (const bool sealed : {false, true}) {
    for (const char* folder : {"library", "backup", "moved"}) fs::create_directories(top() / folder);
    const fs::path file = top() / "library" / "track.flac";
    writeFile(file, rewrite.old);
    fs::create_hard_link(file, top() / "backup" / "track.flac");
    std::string before = rewrite.old;
    const fs::path left = sealed ? sealedAndKilled(file, rewrite) : neverSealed(file, rewrite);
    ASSERT_EQ(left.parent_path(), top() / "library") << sealed;
    if (sealed) {
      // Another program's change where the rewrite writes: the journal no longer matches the file.
      std::fstream(file, std::ios::binary | std::ios::in | std::ios::out).seekp(1048576).write("their change", 12);
      before.replace(1048576, 12, "their change");
    }
    // The name it was written through moves to another folder.
    fs::rename(file, top() / "moved" / "track.flac");
    for (const char* name : {"moved", "backup"}) {
      const fs::path through = top() / name / "track.flac";
      const MovingRewrite later{before, std::string(300000, name[0]), before.size() - 300000, 200000};
      const int descriptor = ::open(through.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(descriptor, 0);
      try {
        RewriteJournal journal(descriptor);
        later.addTo(journal, descriptor);
        journal.apply(later.expected().size());
      } catch (const std::system_error& failure) {
        ADD_FAILURE() << (sealed ? "a journal that no longer matches" : "a journal never sealed") << ", through " << name
                      << ": " << failure.what();
      }
      ::close(descriptor);
      EXPECT_TRUE(contentOf(through) == later.expected()) << sealed << ", through " << name;
      before = contentOf(through);
      EXPECT_FALSE(fs::exists(left)) << sealed;
    }
    EXPECT_EQ(journalsUnder(top()), std::vector<fs::path>{});
    for (const char* folder : {"library", "backup", "moved"}) fs::remove_all(top() / folder);
  }
}

// The system's temporary folder lies in memory on most systems and is emptied by a restart: a
// journal never lies there, but on the file's own file system, which outlives a restart as the file
// does. A file of a user with no folder on its file system for a journal (its folder takes no new
// files, the cache folder lies elsewhere, the top is another's) is not rewritten: the rewrite is
// refused, naming the file, which keeps its bytes; given a cache folder on the file system, the
// journal goes there, and a kill is mended after the temporary folder is mounted anew and the file
// system comes back through another loop device.
TEST_F(JournalPlacesTest, AJournalLiesOnTheFilesOwnFileSystemNeverInTheTemporaryFolder) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path temporary = folder_ / "tmp";
  fs::create_directories(temporary);
  ASSERT_EQ(::mount("tmpfs", temporary.c_str(), "tmpfs", 0, "mode=1777"), 0);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  const fs::path closed = top() / "closed";
  const fs::path cache = top() / "nobody-cache";
  fs::create_directories(closed);
  fs::create_directories(cache);
  ASSERT_EQ(::chown(cache.c_str(), kNobody, kNobody), 0);
  const fs::path file = closed / "track.flac";
  for (const bool hasCache : {false, true}) {
    writeFile(file, rewrite.old);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    const int outcome = exitOfChildAs(kNobody, [&] {
      ::setenv("XDG_CACHE_HOME", hasCache ? cache.c_str() : "/nonexistent", 1);
      try {
        const fs::path journal = sealedAndKilled(file, rewrite);
        return journal.parent_path() == cache / "tessaro" / "rewrites" ? 0 : 4;
      } catch (const tessaro::files::NoJournalPlace& refusal) {
        return std::string(refusal.what()).find(file.string()) != std::string::npos ? 10 : 11;
      } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
      }
    });
    EXPECT_EQ(outcome, hasCache ? 0 : 10) << hasCache;
    EXPECT_TRUE(fs::is_empty(temporary)) << hasCache;
    if (!hasCache) {
      EXPECT_TRUE(contentOf(file) == rewrite.old);
      EXPECT_EQ(journalsUnder(top()), std::vector<fs::path>{});
    }
  }
  // Torn, then the temporary folder mounted anew and the file system through another loop device.
  std::fstream(file, std::ios::binary | std::ios::in | std::ios::out)
      .write(rewrite.expected().data(), static_cast<std::streamsize>(rewrite.expected().size() * 3 / 4 / 4096 * 4096));
  ASSERT_EQ(::umount(temporary.c_str()), 0);
  ASSERT_EQ(::mount("tmpfs", temporary.c_str(), "tmpfs", 0, "mode=1777"), 0);
  ASSERT_TRUE(image_->remount(true)) << image_->failure();
  EXPECT_EQ(exitOfChildAs(kNobody, [&] {
              ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
              tessaro::files::finishInterruptedRewrite(file.string());
              return 0;
            }),
            0);
  EXPECT_TRUE(contentOf(file) == rewrite.expected());
  EXPECT_EQ(journalsUnder(top()), std::vector<fs::path>{});
  ::umount(temporary.c_str());
}

// A folder open to everyone (the top of a shared drive, a shared music folder): what another user
// put there first under a name of a journal's, or of the folder of this system's own, is never
// written into or followed, and never taken for a journal; the rewrite goes where nobody else can
// reach, and where no such place is left, it is refused and the file keeps its bytes.
TEST_F(JournalPlacesTest, AnotherUserCannotBlockOrTakeAJournalInASharedFolder) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  fs::permissions(top(), fs::perms(01777));
  const fs::path shared = top() / "shared";
  fs::create_directories(shared);
  fs::create_directories(top() / "backup");
  fs::permissions(shared, fs::perms(01777));
  const fs::path file = shared / "track.flac";
  const fs::path own = top() / (".tessaro-" + std::to_string(kNobody));
  const fs::path target = top() / "target";
  enum class Plant { nothing, openFolder, file, link, fifo };
  struct Case {
    Plant atTop;     // at own's name
    Plant besideIt;  // at the journal's name beside the file
  };
  const Case cases[] = {{Plant::nothing, Plant::link},      {Plant::nothing, Plant::fifo},     {Plant::nothing, Plant::openFolder},
                        {Plant::nothing, Plant::file},      {Plant::openFolder, Plant::nothing}, {Plant::file, Plant::nothing},
                        {Plant::link, Plant::nothing},      {Plant::openFolder, Plant::link},  {Plant::openFolder, Plant::fifo},
                        {Plant::openFolder, Plant::openFolder}, {Plant::openFolder, Plant::file}};
  // What another user (here root) puts there first; a link leads to `linkTo`.
  const auto plant = [](Plant what, const fs::path& at, const fs::path& linkTo) {
    switch (what) {
      case Plant::nothing:
        break;
      case Plant::openFolder:
        fs::create_directories(at);
        fs::permissions(at, fs::perms(0777));
        break;
      case Plant::file:
        writeFile(at, "planted");
        break;
      case Plant::link:
        fs::create_symlink(linkTo, at);
        break;
      case Plant::fifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
        break;
    }
  };
  for (const Case& c : cases) {
    const char* const planted[] = {"nothing", "a folder open to all", "a file", "a link", "a FIFO"};
    const std::string what = std::string(planted[int(c.atTop)]) + " at the user's name at the top, " + planted[int(c.besideIt)] +
                             " at the journal's name beside the file";
    writeFile(target, "target");
    writeFile(file, rewrite.old);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    fs::create_hard_link(file, top() / "backup" / "track.flac");
    struct stat named {};
    ASSERT_EQ(::stat(file.c_str(), &named), 0);
    const fs::path besideName = shared / tessaro::files::journalName(named.st_ino, tessaro::files::birthAt(file));
    plant(c.atTop, own, shared);
    plant(c.besideIt, besideName, target);
    const bool refused = c.atTop != Plant::nothing && c.besideIt != Plant::nothing;
    const int outcome = exitOfChildAs(kNobody, [&] {
      ::setenv("XDG_CACHE_HOME", "/nonexistent", 1);
      const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      try {
        RewriteJournal journal(descriptor);
        if (journal.path().parent_path() != (c.atTop == Plant::nothing ? own : shared)) return 4;
        rewrite.addTo(journal, descriptor);
        journal.apply(rewrite.expected().size());
        return 0;
      } catch (const tessaro::files::NoJournalPlace&) {
        return 10;
      } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
      }
    });
    EXPECT_EQ(outcome, refused ? 10 : 0) << what;
    EXPECT_TRUE(contentOf(file) == (refused ? rewrite.old : rewrite.expected())) << what;
    EXPECT_EQ(contentOf(target), "target") << what;
    if (c.besideIt == Plant::fifo) EXPECT_TRUE(fs::is_fifo(besideName)) << what;
    if (c.besideIt == Plant::file) EXPECT_EQ(contentOf(besideName), "planted") << what;
    if (c.atTop == Plant::openFolder) EXPECT_TRUE(fs::is_empty(own)) << what;
    if (c.atTop == Plant::nothing) EXPECT_EQ(fs::status(own).permissions(), fs::perms(0700)) << what;
    for (const fs::path& planted : {own, besideName, top() / "backup" / "track.flac"}) fs::remove_all(planted);
  }
}

// The record names the file's file system by its UUID, which stays the file system's under any
// device number and mount point: a journal whose record names another file system's file (one
// copied over with a folder from another drive) is never written into the file, though its name and
// inode are the file's; one that names no file system (a file system without a UUID) is.
TEST_F(JournalPlacesTest, AJournalOfAFileOfAnotherFileSystemIsNeverWrittenIntoTheFile) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  allow(Place::top);
  const fs::path file = top() / "track.flac";
  writeFile(file, rewrite.old);
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const std::uint64_t fileSystem = tessaro::files::fileSystemOf(descriptor);
  ::close(descriptor);
  if (fileSystem == 0) GTEST_SKIP() << "the system does not tell a file system's UUID (FS_IOC_GETFSUUID)";
  const fs::path journal = sealedAndKilled(file, rewrite);
  // The record of the journal (naming the file's file system as it was written), given another volume
  // and sealed again.
  std::uint64_t written = fileSystem;
  const auto sealedWith = [&](std::uint64_t volume) {
    std::string bytes = contentOf(journal);
    const std::span<const std::byte> all = bytesOf(bytes);
    const std::optional<std::size_t> length = RewriteRecord::recordBytes(all.last(RewriteRecord::kTailBytes), all.size());
    ASSERT_TRUE(length);
    std::optional<RewriteRecord> record = RewriteRecord::parse(all.last(*length), all.size());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->volume, written);
    record->volume = written = volume;
    const std::vector<std::byte> encoded = record->encode();
    bytes.replace(bytes.size() - *length, *length, reinterpret_cast<const char*>(encoded.data()), encoded.size());
    writeFile(journal, bytes);
  };
  std::fstream(file, std::ios::binary | std::ios::in | std::ios::out)
      .write(rewrite.expected().data(), static_cast<std::streamsize>(rewrite.expected().size() / 2 / 4096 * 4096));
  const std::string torn = contentOf(file);
  sealedWith(fileSystem ^ 1);
  tessaro::files::finishInterruptedRewrite(file.string());
  EXPECT_TRUE(contentOf(file) == torn);
  EXPECT_TRUE(fs::exists(journal));
  sealedWith(0);
  tessaro::files::finishInterruptedRewrite(file.string());
  EXPECT_TRUE(contentOf(file) == rewrite.expected());
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
