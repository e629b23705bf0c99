// Where a rewrite's journal lies, on real ext4 file systems in loop-mounted images, and how the next
// open finds it again after the file system came back otherwise: through another loop device (another
// device number), at another folder, opened through the file's other name; a journal beside a name
// that another file took (its inode too, on a file system that keeps no birth times) is set aside,
// and a torn file on a drive mounted read-only is never read as whole. On a FAT32 stick through FUSE
// (no attributes, files numbered afresh in each mount, a resize to a file's own size refused), the
// name beside the file alone finds its journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/file-replacement/interrupted_rewrite.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/rewrite_journal.h"
#include "common/file-replacement/tests/loop_image.h"
#include "common/file-replacement/tests/rewrite_fixtures.h"
#include "testing/fat-images/fat_image.h"

namespace {

namespace fs = std::filesystem;
using tessaro::files::UnmendedRewrite;
using namespace tessaro::files::testing;

class JournalPlacesTest : public ::testing::Test {
 protected:
  void mount(int inodeBytes = 0) {
    folder_ = fs::temp_directory_path() /
              ("journal-places-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    image_ = std::make_unique<LoopImage>(folder_, 32, inodeBytes);
    if (!image_->mounted()) GTEST_SKIP() << image_->failure();
    ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    image_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // The file at library/track.flac with a second name at backup/track.flac.
  void linkedFile(const std::string& content) {
    for (const char* name : {"library", "backup"}) fs::create_directories(image_->top() / name);
    writeFile(first(), content);
    fs::create_hard_link(first(), second());
  }
  fs::path first() const { return image_->top() / "library" / "track.flac"; }
  fs::path second() const { return image_->top() / "backup" / "track.flac"; }

  fs::path folder_;
  std::unique_ptr<LoopImage> image_;
};

// Torn through its first name, mended through its other name once the drive came back at another
// folder through another loop device: the file's attribute leads there from the file system's top.
TEST_F(JournalPlacesTest, AJournalIsFoundThroughAnyNameWhereverTheDriveComesBack) {
  mount();
  const MovingRewrite rewrite = tagGrownIntoPadding();
  for (const bool elsewhere : {false, true}) {
    fs::remove_all(image_->top() / "library");
    fs::remove_all(image_->top() / "backup");
    linkedFile(rewrite.old);
    const fs::path journal = tornByKill(first(), rewrite);
    ASSERT_EQ(journal, image_->top() / "library" / ".track.flac.rewrite-journal");
    ASSERT_TRUE(image_->remount(true, elsewhere ? folder_ / "elsewhere" : fs::path()));
    tessaro::files::finishInterruptedRewrite(second().string());
    EXPECT_TRUE(contentOf(second()) == rewrite.expected()) << elsewhere;
    EXPECT_FALSE(fs::exists(image_->top() / "library" / journal.filename())) << elsewhere;
    EXPECT_EQ(::getxattr(second().c_str(), tessaro::files::kJournalAttribute, nullptr, 0), -1);
  }
}

// A torn file with two names deleted and its backup copied in, taking the freed inode, on a file
// system with 128-byte inodes (no birth time): the copy keeps its bytes, and the journal beside its
// name goes.
TEST_F(JournalPlacesTest, ABackupThatTookATornFilesNameAndInodeKeepsItsBytes) {
  mount(128);
  const MovingRewrite rewrite = tagGrownIntoPadding();
  linkedFile(rewrite.old);
  struct stat torn {};
  ASSERT_EQ(::stat(first().c_str(), &torn), 0);
  const fs::path journal = tornByKill(first(), rewrite);
  fs::remove(first());
  fs::remove(second());
  writeFile(first(), rewrite.old);
  struct stat copy {};
  ASSERT_EQ(::stat(first().c_str(), &copy), 0);
  if (copy.st_ino != torn.st_ino) GTEST_SKIP() << "the copy took another inode";
  tessaro::files::finishInterruptedRewrite(first().string());
  EXPECT_TRUE(contentOf(first()) == rewrite.old);
  EXPECT_FALSE(fs::exists(journal));
}

// Remounted read-only, the torn file is neither read nor mended, by either name; mounted writable
// again, it is mended.
TEST_F(JournalPlacesTest, ATornFileOnADriveMountedReadOnlyIsNeverReadAsWhole) {
  mount();
  const MovingRewrite rewrite = tagGrownIntoPadding();
  linkedFile(rewrite.old);
  tornByKill(first(), rewrite);
  const std::string torn = contentOf(first());
  ASSERT_TRUE(image_->remount(false, {}, true));
  for (const fs::path& name : {first(), second()}) {
    try {
      tessaro::files::finishInterruptedRewrite(name.string());
      ADD_FAILURE() << name << " read as whole";
    } catch (const UnmendedRewrite& unmended) {
      EXPECT_EQ(unmended.code(), std::errc::read_only_file_system) << unmended.what();
      EXPECT_TRUE(std::string(unmended.what()).starts_with(name.string())) << unmended.what();
    }
  }
  EXPECT_TRUE(contentOf(first()) == torn);
  ASSERT_TRUE(image_->remount(false));
  tessaro::files::finishInterruptedRewrite(second().string());
  EXPECT_TRUE(contentOf(first()) == rewrite.expected());
}

// A journal in the user's cache folder, where the file's folder takes no new file, is found through
// the file's other name however the cache folder is spelled, through a link to it or by its own
// path: the journal is named by the folder's real path, and a reader's cache folder is known by its
// real path too. Its path from the top of the drive passes no link, which a lookup that stays on the
// drive would not follow.
TEST_F(JournalPlacesTest, AJournalInACacheFolderReachedThroughALinkIsFoundHoweverTheFolderIsSpelled) {
  mount();
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path real = image_->top() / "caches" / "real";
  const fs::path linked = image_->top() / "cache-link";
  fs::create_directories(real);
  ASSERT_EQ(::chown(real.c_str(), kNobody, kNobody), 0);
  fs::create_directory_symlink(real, linked);
  // A home folder whose cache folder is a link.
  const fs::path home = image_->top() / "home";
  fs::create_directories(home);
  fs::create_directory_symlink(real, home / ".cache");
  const fs::path journal = real / "tessaro" / "rewrite-journals" / tessaro::files::journalIn({}, first());
  // The variable that names the cache folder (XDG_CACHE_HOME, or HOME alone) and its value.
  using Spelling = std::pair<const char*, fs::path>;
  const Spelling byLink{"XDG_CACHE_HOME", linked};
  const Spelling byPath{"XDG_CACHE_HOME", real};
  const Spelling byHome{"HOME", home};
  const auto spell = [](const Spelling& spelling) {
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv(spelling.first, spelling.second.c_str(), 1);
  };
  for (const auto& [writer, reader] :
       {std::pair{byLink, byPath}, std::pair{byPath, byLink}, std::pair{byLink, byLink}, std::pair{byHome, byPath}, std::pair{byPath, byHome}}) {
    // Named apart, as clang's lambdas take no structured binding.
    const Spelling& writerCache = writer;
    const Spelling& readerCache = reader;
    const std::string spelled = std::string("written with ") + writerCache.first + "=" + writerCache.second.string() + ", read with " +
                                readerCache.first + "=" + readerCache.second.string();
    fs::remove_all(image_->top() / "library");
    fs::remove_all(image_->top() / "backup");
    linkedFile(rewrite.old);
    ASSERT_EQ(::chown(first().c_str(), kNobody, kNobody), 0);
    fs::permissions(first().parent_path(), fs::perms(0555));
    fs::permissions(second().parent_path(), fs::perms(0555));
    const int written = exitOfChildAs(kNobody, [&] {
      spell(writerCache);
      const int descriptor = ::open(first().c_str(), O_RDONLY | O_CLOEXEC);
      try {
        tessaro::files::RewriteJournal writer(descriptor);
        rewrite.addTo(writer, descriptor);
        writer.apply(rewrite.expected().size());
      } catch (const std::system_error&) {
        return 0;  // the descriptor takes no writes: the sealed journal stays
      }
      return 1;
    });
    ASSERT_EQ(written, 0) << spelled;
    ASSERT_TRUE(fs::exists(journal)) << spelled;
    const std::string expected = rewrite.expected();
    std::fstream(first(), std::ios::binary | std::ios::in | std::ios::out).write(expected.data(), 40960);
    const int read = exitOfChildAs(kNobody, [&] {
      spell(readerCache);
      try {
        tessaro::files::finishInterruptedRewrite(second().string());
      } catch (const UnmendedRewrite& unmended) {
        std::fprintf(stderr, "%s\n", unmended.what());
        return 3;
      }
      return 0;
    });
    ASSERT_EQ(read, 0) << spelled;
    EXPECT_TRUE(contentOf(first()) == expected) << spelled;
    EXPECT_EQ(::getxattr(first().c_str(), tessaro::files::kJournalAttribute, nullptr, 0), -1) << spelled;
    fs::remove(journal);
  }
}

// An attribute is taken only for what this system's writers write: a journal beside a name of the
// file, on the file's file system (so with its path from the top), or one in a folder for journals;
// whatever else a value names is none. A journal's token is 32 lower-case hexadecimal digits.
TEST(JournalAttributes, OnlyAJournalWhereOneMayLieIsNamed) {
  const std::string token(32, 'a');
  const std::string hex = "0123456789abcdef0123456789abcdef.rewrite-journal";
  struct Case {
    std::string path;
    std::string fromTop;
    bool named;
  };
  const Case cases[] = {
      {"/media/stick/library/.track.flac.rewrite-journal", "library/.track.flac.rewrite-journal", true},
      {"/home/user/.cache/tessaro/rewrite-journals/" + hex, "", true},
      {"/home/user/.cache/tessaro/rewrite-journals/" + hex, "home/user/.cache/tessaro/rewrite-journals/" + hex, true},
      {"/var/tmp/tessaro-1000/" + hex, "", true},
      {"/home/user/documents/.notes.txt.rewrite-journal", "", false},
      {"/home/user/documents/notes.txt", "home/user/documents/notes.txt", false},
      {"/home/user/documents/.rewrite-journal", "home/user/documents/.rewrite-journal", false},
      {"/home/user/documents/" + hex, "", false},
      {"/var/tmp/tessaro-x/" + hex, "", false},
      {"/var/tmp/tessaro-1000/0123456789ABCDEF0123456789abcdef.rewrite-journal", "", false},
      {"/var/tmp/tessaro-1000/0123456789abcdef.rewrite-journal", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tessaro::files::JournalAttribute::parse(token + "\n" + c.path + "\n" + c.fromTop).has_value(), c.named)
        << c.path << " from the top " << c.fromTop;
  }
  EXPECT_TRUE(tessaro::files::parseToken(token));
  for (const char* other : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaag"}) {
    EXPECT_FALSE(tessaro::files::parseToken(other)) << other;
  }
}

// A track's rewrite torn on the stick, the stick unplugged and plugged in again, then another track
// opened first, or a copy of the torn track as it was: each keeps its bytes, and the torn track is
// mended when it is opened, as it is when it is opened first.
TEST(JournalsOnFat, OnlyTheTornTrackIsMendedWhicheverTrackIsOpenedFirst) {
  tessaro::testing::FatImage stick(48);
  if (!stick.mounted()) GTEST_SKIP() << stick.failure();
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path torn = stick.top() / "b.mp3";
  const fs::path first = stick.top() / "a.mp3";
  const std::pair<const char*, std::string> orders[] = {
      {"the torn track first", ""},
      {"another track first", patterned(rewrite.old.size(), 5)},
      {"a copy of the torn track as it was first", rewrite.old},
  };
  for (const auto& [order, other] : orders) {
    // Files of their own each round: fusefat refuses to read a file that it has cut and written again.
    fs::remove(first);
    fs::remove(torn);
    writeFile(torn, rewrite.old);
    if (!other.empty()) writeFile(first, other);
    const fs::path journal = tornByKill(torn, rewrite);
    EXPECT_EQ(journal, stick.top() / ".b.mp3.rewrite-journal") << order;
    const std::string tornBytes = contentOf(torn);
    ASSERT_TRUE(stick.remount()) << stick.failure();
    if (!other.empty()) {
      tessaro::files::finishInterruptedRewrite(first.string());
      EXPECT_TRUE(contentOf(first) == other) << order;
      EXPECT_TRUE(contentOf(torn) == tornBytes) << order;
      EXPECT_TRUE(fs::exists(journal)) << order;
    }
    tessaro::files::finishInterruptedRewrite(torn.string());
    EXPECT_TRUE(contentOf(torn) == rewrite.expected()) << order;
    EXPECT_FALSE(fs::exists(journal)) << order;
  }
}

// Three rewrites in a row of one file on the stick, which refuses a resize to the size a file has:
// each gives the file its content and leaves no journal that would block the next.
TEST(JournalsOnFat, RewritesInARowEachEndWithTheirContent) {
  tessaro::testing::FatImage stick(48);
  if (!stick.mounted()) GTEST_SKIP() << stick.failure();
  const fs::path path = stick.top() / "track.flac";
  MovingRewrite rewrite = tagGrownIntoPadding();
  writeFile(path, rewrite.old);
  for (const char tag : {'1', '2', '3'}) {
    rewrite = {contentOf(path), std::string(300000, tag), rewrite.old.size() - 300000, 300000};
    const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    try {
      tessaro::files::RewriteJournal journal(file);
      rewrite.addTo(journal, file);
      journal.apply(rewrite.expected().size());
    } catch (const std::system_error& failure) {
      ADD_FAILURE() << "rewrite " << tag << ": " << failure.what();
    }
    ::close(file);
    EXPECT_TRUE(contentOf(path) == rewrite.expected()) << tag;
    EXPECT_FALSE(fs::exists(tessaro::files::journalBeside(path))) << tag;
  }
}

}  // namespace
