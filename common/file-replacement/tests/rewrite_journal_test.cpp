// Rewrites in place through a journal, and the next open that finishes one a kill stopped. The
// states a killed writer leaves are made by the writer itself (rewrite_fixtures.h). Where a journal
// lies and how it is found again under another mount, device number or name: journal_places_test.cpp.
#include "common/file-replacement/rewrite_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file-replacement/interrupted_rewrite.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/tests/rewrite_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessaro::files::RewriteJournal;
using tessaro::files::RewriteRecord;
using namespace tessaro::files::testing;

class RewriteJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("rewrite-journal-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / "track.flac";
    // The user's cache folder, of this test's own.
    cache_ = folder_.string() + "-cache";
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    fs::permissions(folder_, fs::perms::all);
    fs::remove_all(folder_);
    fs::remove_all(cache_);
  }

  fs::path ownCacheFolder() const { return cache_ / "tessaro" / "rewrites"; }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Where the file's journal lies: beside a file with one name, else in this system's folder in the
  // user's cache folder, which is on the file's file system.
  fs::path journalOf(const fs::path& file) const {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    const std::string name = tessaro::files::journalName(status.st_ino, tessaro::files::birthAt(file));
    return status.st_nlink == 1 ? file.parent_path() / name : ownCacheFolder() / name;
  }

  std::vector<std::string> cacheEntries() const {
    std::vector<std::string> names;
    if (!fs::exists(ownCacheFolder())) return names;
    for (const auto& entry : fs::directory_iterator(ownCacheFolder())) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
  fs::path cache_;
  fs::path file_;
};

ino_t inodeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
}

TEST_F(RewriteJournalTest, RewritesOfEveryShapeGiveTheSameFileItsContentAndLeaveNoJournal) {
  const std::string old = patterned(2 * 1048576 + 5, 2);
  const std::vector<MovingRewrite> rewrites = {
      {old, std::string(500000, 'G'), old.size(), 0},        // a larger tag: the rest moves towards the end
      {old, "short tag", old.size() - 700000, 700000},         // a smaller one: the rest moves towards the start
      {old, std::string(700000, 'S'), old.size() - 700000, 700000},  // the same size, every byte new or moved
      {old, "", old.size() - 1, 1},                            // one byte cut from the front
  };
  for (const MovingRewrite& rewrite : rewrites) {
    writeFile(file_, old);
    const ino_t inode = inodeOf(file_);
    const int file = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    {
      RewriteJournal journal(file);
      EXPECT_EQ(journal.path(), journalOf(file_));
      rewrite.addTo(journal, file);
      journal.apply(rewrite.expected().size());
    }
    ::close(file);
    EXPECT_TRUE(contentOf(file_) == rewrite.expected()) << rewrite.tag.size();
    EXPECT_EQ(inodeOf(file_), inode);
    EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
  }
}

// However far the writing into the file got, the next open, by any of the file's names, writes the
// new content whole and removes the journal.
TEST_F(RewriteJournalTest, TheNextOpenFinishesARewriteThatAKillStopped) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const std::string expected = rewrite.expected();
  struct Tear {
    const char* what;
    std::function<void(const fs::path& file)> make;
  };
  const Tear tears[] = {
      {"killed before the file changed", [](const fs::path&) {}},
      {"killed with half the file written",
       [&](const fs::path& file) {
         // A kill tears a write where the file's pages meet.
         std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
         out.write(expected.data(), static_cast<std::streamsize>(expected.size() / 2 / 4096 * 4096));
       }},
      {"killed with the file written but its journal left", [&](const fs::path& file) { writeFile(file, expected); }},
  };
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  const std::pair<const char*, fs::path> names[] = {
      {"its name", file_},
      {"another name beside it", folder_ / "other-name.flac"},
      {"another name in another folder", elsewhere / "backup.flac"},
      {"a link in another folder", elsewhere / "link.flac"},
  };
  for (const Tear& tear : tears) {
    for (const auto& [through, opened] : names) {
      writeFile(file_, rewrite.old);
      for (const char* name : {"backup.flac", "link.flac"}) fs::remove(elsewhere / name);
      fs::remove(folder_ / "other-name.flac");
      fs::create_hard_link(file_, folder_ / "other-name.flac");
      fs::create_hard_link(file_, elsewhere / "backup.flac");
      fs::create_symlink(file_, elsewhere / "link.flac");
      const fs::path journal = sealedAndKilled(file_, rewrite);
      EXPECT_EQ(journal, journalOf(file_));
      tear.make(file_);
      tessaro::files::finishInterruptedRewrite(opened.string());
      EXPECT_TRUE(contentOf(file_) == expected) << tear.what << ", opened through " << through;
      EXPECT_FALSE(fs::exists(journal)) << tear.what << ", opened through " << through;
      EXPECT_EQ(::getxattr(file_.c_str(), tessaro::files::kJournalAttribute, nullptr, 0), -1) << tear.what << ", " << through;
      EXPECT_EQ(fs::hard_link_count(file_), 3u);
    }
  }
}

// The attribute in which a file names its journal leads to nothing but a file of that journal's own
// name, by its path from the top of its file system; a sound journal it leads to elsewhere is
// finished, and an unsound one is set aside, so that it never keeps a later rewrite out.
TEST_F(RewriteJournalTest, TheFilesNamingOfItsJournalLeadsOnlyToItsJournal) {
  const std::string name = ".803-51f2.rewrite";
  const std::pair<std::string, bool> values[] = {
      {"/home/user/.cache/" + name, true},
      {"/tmp/" + name, true},
      {"relative/" + name, false},
      {"/tmp/../etc/" + name, false},
      {"/tmp//" + name, false},
      {"/tmp/./" + name, false},
      {"/tmp/" + name + "/", false},
      {"/tmp/.803-51f3.rewrite", false},
      {"/tmp/passwd", false},
      {std::string("/tmp/\0", 6) + name, false},
      {"", false},
      {"/" + std::string(PATH_MAX, 'a') + "/" + name, false},
  };
  for (const auto& [value, leads] : values) {
    const std::optional<fs::path> journal = tessaro::files::journalNamedBy(value, name);
    EXPECT_EQ(journal.has_value(), leads) << value;
    if (journal) {
      EXPECT_EQ(journal->native(), value);
    }
  }

  // A journal of this file's name, in a folder that is none of its journals', which the attribute
  // names: finished when sound, else left where it is.
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  for (const bool sound : {false, true}) {
    writeFile(file_, rewrite.old);
    const fs::path beside = sealedAndKilled(file_, rewrite);
    const fs::path moved = elsewhere / beside.filename();
    fs::rename(beside, moved);
    if (!sound) fs::resize_file(moved, fs::file_size(moved) - 1);
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    const std::optional<std::string> value = tessaro::files::attributeFor(moved, status.st_dev);
    ASSERT_TRUE(value);
    ASSERT_EQ(::setxattr(file_.c_str(), tessaro::files::kJournalAttribute, value->data(), value->size(), 0), 0);
    tessaro::files::finishInterruptedRewrite(file_.string());
    EXPECT_TRUE(contentOf(file_) == (sound ? rewrite.expected() : rewrite.old)) << sound;
    EXPECT_FALSE(fs::exists(moved)) << sound;
    EXPECT_EQ(::getxattr(file_.c_str(), tessaro::files::kJournalAttribute, nullptr, 0), -1) << sound;
  }
}

// What the next open finds that it must not write into the file: a journal a kill left unsealed, one
// whose data or record changed, one of another file, one that is a link or has other names, one of
// another user's, and one whose file another program changed since (its size, or bytes that the
// rewrite writes: a piece that is neither old nor new). The file keeps its bytes; a journal that is this
// file's own but unsound goes, anything else stays.
TEST_F(RewriteJournalTest, AJournalThatIsNotSoundAndThisFilesOwnNeverChangesTheFile) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path other = folder_ / "other.flac";
  struct Case {
    const char* what;
    std::function<void(const fs::path& journal)> make;
    bool journalStays;
  };
  const Case cases[] = {
      {"its data changed",
       [](const fs::path& journal) {
         std::fstream out(journal, std::ios::binary | std::ios::in | std::ios::out);
         out.seekp(1000);
         out.put('!');
       },
       false},
      {"its record cut short", [](const fs::path& journal) { fs::resize_file(journal, fs::file_size(journal) - 3); }, false},
      {"the file changed size since", [this](const fs::path&) { fs::resize_file(file_, 10); }, false},
      {"another program wrote where the rewrite writes, the size kept",
       [this](const fs::path&) {
         std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
         out.seekp(1048576);
         out.write("their change", 12);
       },
       false},
      {"another program wrote where the rewrite writes, into a file the kill tore",
       [&](const fs::path&) {
         std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
         out.write(rewrite.expected().data(), 8 * 4096);
         out.seekp(2 * 1048576);
         out.write("their change", 12);
       },
       false},
      {"another file's record under this file's name",
       [&](const fs::path& journal) {
         writeFile(other, rewrite.old);
         fs::rename(sealedAndKilled(other, rewrite), journal);
       },
       true},
      {"a link to a sealed journal",
       [&](const fs::path& journal) {
         fs::rename(journal, folder_ / "sealed");
         fs::create_symlink(folder_ / "sealed", journal);
       },
       true},
      {"a journal with another name", [&](const fs::path& journal) { fs::create_hard_link(journal, folder_ / "second"); }, true},
  };
  for (const Case& c : cases) {
    writeFile(file_, rewrite.old);
    const fs::path journal = sealedAndKilled(file_, rewrite);
    c.make(journal);
    const std::string before = contentOf(file_);
    tessaro::files::finishInterruptedRewrite(file_.string());
    EXPECT_TRUE(contentOf(file_) == before) << c.what;
    EXPECT_EQ(fs::exists(fs::symlink_status(journal)), c.journalStays) << c.what;
    for (const char* leftover : {"sealed", "second", "other.flac"}) fs::remove(folder_ / leftover);
    fs::remove(journal);
  }

  // A writer killed while it wrote its journal: never sealed, the file never touched.
  writeFile(file_, rewrite.old);
  const fs::path unsealed = neverSealed(file_, rewrite);
  ASSERT_EQ(unsealed, journalOf(file_));
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == rewrite.old);
  EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
}

// A journal of another user's is never read, whatever it names; the file waits for one who may.
TEST_F(RewriteJournalTest, AJournalOfAnotherUsersIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const MovingRewrite rewrite = tagGrownIntoPadding();
  writeFile(file_, rewrite.old);
  const fs::path journal = sealedAndKilled(file_, rewrite);
  ASSERT_EQ(::chown(journal.c_str(), kNobody, kNobody), 0);
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == rewrite.old);
  EXPECT_TRUE(fs::exists(journal));
  // The file's owner's own journal is finished.
  ASSERT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == rewrite.expected());
  EXPECT_FALSE(fs::exists(journal));
}

// A journal is taken only under the file's lock: while another holds it (a living writer), the open
// leaves the file alone; once it lets go, the next open finishes the journal.
TEST_F(RewriteJournalTest, AJournalIsFinishedOnlyOnceNobodyElseHoldsTheFile) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  writeFile(file_, rewrite.old);
  const fs::path journal = sealedAndKilled(file_, rewrite);
  const int holder = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == rewrite.old);
  EXPECT_TRUE(fs::exists(journal));
  ::close(holder);
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == rewrite.expected());
  EXPECT_FALSE(fs::exists(journal));
}

// A folder that takes no new files keeps its file's journal out: it goes to this system's folder in
// the user's cache folder on the file's device, where the next open finds it as well.
TEST_F(RewriteJournalTest, AFolderThatTakesNoNewFilesSendsTheJournalToTheUsersCacheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path closed = folder_ / "closed";
  const fs::path cache = folder_ / "cache";
  fs::create_directories(closed);
  fs::create_directories(cache);
  ASSERT_EQ(::chown(cache.c_str(), kNobody, kNobody), 0);
  const fs::path file = closed / "track.mp3";
  writeFile(file, rewrite.old);
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  fs::permissions(closed, fs::perms(0555));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    try {
      RewriteJournal journal(descriptor);
      if (journal.path().parent_path() != cache / "tessaro" / "rewrites") ::_exit(4);
      rewrite.addTo(journal, descriptor);
      journal.apply(rewrite.expected().size());
    } catch (const std::system_error&) {
      ::_exit(0);  // the descriptor takes no writes: the sealed journal stays
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat named {};
  ASSERT_EQ(::stat(file.c_str(), &named), 0);
  const fs::path journal = cache / "tessaro" / "rewrites" / tessaro::files::journalName(named.st_ino, tessaro::files::birthAt(file));
  ASSERT_TRUE(fs::exists(journal));
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  tessaro::files::finishInterruptedRewrite(file.string());
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_TRUE(contentOf(file) == rewrite.expected());
  EXPECT_FALSE(fs::exists(journal));
}

// A rewrite through another name of the file, in another folder, first finishes the journal that a
// kill left: a file has one journal, and an old journal is never written over the content of a later
// rewrite. (The same for a journal beside the first name: journal_places_test.cpp.)
TEST_F(RewriteJournalTest, ARewriteThroughAnotherNameFinishesTheJournalLeftFirst) {
  const MovingRewrite first = tagGrownIntoPadding();
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path other = elsewhere / "backup.flac";
  writeFile(file_, first.old);
  fs::create_hard_link(file_, other);
  const fs::path left = sealedAndKilled(file_, first);
  ASSERT_EQ(left, journalOf(file_));
  // The second rewrite, through the other name: a new front of the same length as the first's.
  const MovingRewrite second{first.expected(), std::string(300000, 'U'), first.expected().size() - 300000, 300000};
  const int file = ::open(other.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  {
    RewriteJournal journal(file);
    EXPECT_TRUE(contentOf(file_) == first.expected());
    second.addTo(journal, file);
    journal.apply(second.expected().size());
  }
  ::close(file);
  EXPECT_TRUE(contentOf(file_) == second.expected());
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == second.expected());
  EXPECT_EQ(entries(), (std::vector<std::string>{"elsewhere", "track.flac"}));
  EXPECT_EQ(fs::directory_iterator(elsewhere)->path(), other);
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
}

// Fills the file's extended attributes until no more fit (the room a file system keeps for them is
// small); false where they never run out.
bool fillAttributes(const fs::path& file) {
  int count = 0;
  for (const std::size_t size : {2048, 512, 128, 32, 8, 1}) {
    const std::string value(size, 'x');
    for (; count < 4096; ++count) {
      const std::string name = "user.fill" + std::to_string(count);
      if (::setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) break;
    }
  }
  const std::string journal(200, 'j');
  return count < 4096 && ::setxattr(file.c_str(), tessaro::files::kJournalAttribute, journal.data(), journal.size(), 0) != 0;
}

// A file that cannot name its journal (its attributes full, or a file system that keeps none) has
// it in the folders that every open looks in, whatever name it is opened by, never beside the name
// it was written through.
TEST_F(RewriteJournalTest, AFileThatCannotNameItsJournalHasItWhereEveryOpenLooks) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  writeFile(file_, rewrite.old);
  fs::create_hard_link(file_, elsewhere / "backup.flac");
  if (!fillAttributes(file_)) GTEST_SKIP() << "the file system keeps any number of attributes";
  const fs::path journal = sealedAndKilled(file_, rewrite);
  EXPECT_EQ(journal.parent_path(), ownCacheFolder());
  tessaro::files::finishInterruptedRewrite((elsewhere / "backup.flac").string());
  EXPECT_TRUE(contentOf(file_) == rewrite.expected());
  EXPECT_FALSE(fs::exists(journal));
}

// A folder that may be written but not read (-wx) cannot flush the journal's name to the device, so
// it takes no journal: with no other folder for it on the file's file system (no cache folder there,
// a top that the user may not write), the rewrite is refused, naming the file, which keeps its
// bytes; with the user's cache folder there, the journal goes into it and the rewrite is made.
TEST_F(RewriteJournalTest, AFolderWhoseEntriesCannotBeFlushedTakesNoJournal) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path writeOnly = folder_ / "write-only";
  const fs::path cache = folder_ / "nobody-cache";
  fs::create_directories(writeOnly);
  fs::create_directories(cache);
  const fs::path file = writeOnly / "track.flac";
  for (const bool hasCache : {false, true}) {
    fs::permissions(writeOnly, fs::perms(0700));
    writeFile(file, rewrite.old);
    for (const fs::path& owned : {writeOnly, cache, file}) ASSERT_EQ(::chown(owned.c_str(), kNobody, kNobody), 0);
    fs::permissions(writeOnly, fs::perms(0300));
    const int outcome = exitOfChildAs(kNobody, [&] {
      ::setenv("XDG_CACHE_HOME", hasCache ? cache.c_str() : "/nonexistent", 1);
      const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      try {
        RewriteJournal journal(descriptor);
        if (journal.path().parent_path() != cache / "tessaro" / "rewrites") return 4;
        rewrite.addTo(journal, descriptor);
        journal.apply(rewrite.expected().size());
        return 0;
      } catch (const tessaro::files::NoJournalPlace& refusal) {
        return std::string(refusal.what()).find(file.string()) != std::string::npos ? 10 : 11;
      } catch (const std::system_error&) {
        return 1;
      }
    });
    fs::permissions(writeOnly, fs::perms(0700));
    EXPECT_EQ(outcome, hasCache ? 0 : 10) << hasCache;
    EXPECT_TRUE(contentOf(file) == (hasCache ? rewrite.expected() : rewrite.old)) << hasCache;
    EXPECT_EQ(fs::directory_iterator(writeOnly)->path(), file);
  }
}

// Where the file system keeps no locks (flock fails with ENOLCK, as on a network share mounted
// without them), a journal that a kill left is still finished by the next open, and the rewrites
// after it are made: one kill never refuses every later write of the file.
TEST_F(RewriteJournalTest, WithoutLocksAJournalThatAKillLeftIsStillFinished) {
  const MovingRewrite first = tagGrownIntoPadding();
  const MovingRewrite second{first.expected(), std::string(300000, 'U'), first.expected().size() - 300000, 300000};
  writeFile(file_, first.old);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every flock of this process fails as it does where no locks are kept.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) ::_exit(3);
    if (::flock(::open(file_.c_str(), O_RDONLY | O_CLOEXEC), LOCK_EX) == 0 || errno != ENOLCK) ::_exit(4);
    sealedAndKilled(file_, first);
    tessaro::files::finishInterruptedRewrite(file_.string());
    if (contentOf(file_) != first.expected()) ::_exit(5);
    const int file = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    try {
      RewriteJournal journal(file);
      second.addTo(journal, file);
      journal.apply(second.expected().size());
    } catch (const std::system_error&) {
      ::_exit(6);
    }
    ::_exit(contentOf(file_) == second.expected() ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
}

// Room for a longer content is had before the file changes; where there is none, the file stays as
// it was and its journal goes.
TEST_F(RewriteJournalTest, ALongerContentWithoutRoomLeavesTheFileAndNoJournal) {
  const std::string old = patterned(100000, 3);
  const MovingRewrite longer{old, std::string(50000, 'L'), old.size(), 0};
  writeFile(file_, old);
  // A descriptor that takes no writes makes no room either.
  const int file = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  {
    RewriteJournal journal(file);
    longer.addTo(journal, file);
    EXPECT_THROW(journal.apply(longer.expected().size()), std::system_error);
  }
  ::close(file);
  EXPECT_TRUE(contentOf(file_) == old);
  EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
}

// The journal an older build leaves of the rewrite of the file at `path`, in `folder`: named by the
// file's device and inode, its record naming the device; all of the new content in one extent.
fs::path olderBuildsJournal(const fs::path& folder, const fs::path& path, const MovingRewrite& rewrite) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  const std::string data = rewrite.expected();
  RewriteRecord record;
  record.volumeKind = RewriteRecord::Volume::device;
  record.volume = status.st_dev;
  record.inode = status.st_ino;
  record.birth = tessaro::files::birthAt(path);
  record.oldSize = rewrite.old.size();
  record.newSize = data.size();
  record.dataCrc = tessaro::files::crc32Of(bytesOf(data));
  record.extents = {{0, data.size()}};
  tessaro::files::forEachPiece(0, data.size(), record.oldSize, [&](std::uint64_t start, std::uint64_t end, bool) {
    record.pieceCrcs.push_back(tessaro::files::crc32Of(bytesOf(rewrite.old.substr(start, end - start))));
  });
  const std::vector<std::byte> sealed = record.encode();
  const fs::path journal = folder / tessaro::files::olderJournalName(status.st_dev, status.st_ino);
  writeFile(journal, data + std::string(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
  fs::permissions(journal, fs::perms(0600));
  return journal;
}

// A journal that an older build left (named by the file's device and inode, beside the file, in the
// cache folder, in the system's temporary folder, or where the file's attribute names it by its
// absolute path) is still finished by the next open, torn as a kill leaves the file.
TEST_F(RewriteJournalTest, AJournalThatAnOlderBuildLeftIsStillFinished) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path temporary = fs::temp_directory_path() / ("tessaro-" + std::to_string(::geteuid()));
  const fs::path elsewhere = folder_ / "elsewhere";
  for (const fs::path& folder : {ownCacheFolder(), temporary, elsewhere}) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0700));
  }
  for (const fs::path& folder : {folder_, ownCacheFolder(), temporary, elsewhere}) {
    writeFile(file_, rewrite.old);
    const fs::path journal = olderBuildsJournal(folder, file_, rewrite);
    if (folder == elsewhere) {
      ASSERT_EQ(::setxattr(file_.c_str(), tessaro::files::kJournalAttribute, journal.c_str(), journal.native().size(), 0), 0);
    }
    std::fstream(file_, std::ios::binary | std::ios::in | std::ios::out)
        .write(rewrite.expected().data(), static_cast<std::streamsize>(rewrite.expected().size() / 2 / 4096 * 4096));
    tessaro::files::finishInterruptedRewrite(file_.string());
    EXPECT_TRUE(contentOf(file_) == rewrite.expected()) << folder;
    EXPECT_FALSE(fs::exists(journal)) << folder;
    EXPECT_EQ(::getxattr(file_.c_str(), tessaro::files::kJournalAttribute, nullptr, 0), -1) << folder;
  }
}

}  // namespace
