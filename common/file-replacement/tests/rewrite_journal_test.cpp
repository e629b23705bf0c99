// Rewrites in place through a journal, and the next open that finishes one a kill stopped. The
// states a killed writer leaves are made by the writer itself: a journal sealed over a descriptor
// that takes no writes is what a kill right after the seal leaves, and the file is then torn the
// way a kill part way through its writing would tear it.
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
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file-replacement/interrupted_rewrite.h"
#include "common/file-replacement/journal_places.h"

namespace {

namespace fs = std::filesystem;
using tessaro::files::RewriteJournal;

constexpr uid_t kNobody = 65534;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string patterned(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093 + seed) % 26);
  return bytes;
}

std::span<const std::byte> bytesOf(const std::string& text) { return std::as_bytes(std::span(text.data(), text.size())); }

// A rewrite as a writer of tags makes one: a new tag at the front and the file's own bytes behind it,
// moved; `old` is the file's content, `tag` the new front.
struct MovingRewrite {
  std::string old;
  std::string tag;
  std::uint64_t kept;  // the file's own bytes kept behind the tag, from `cut` on
  std::uint64_t cut;

  std::string expected() const { return tag + old.substr(cut, kept); }
  void addTo(RewriteJournal& journal, int file) const {
    journal.add(0, bytesOf(tag));
    journal.addFrom(tag.size(), file, cut, kept);
  }
};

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

  fs::path journalBeside(const fs::path& file) const {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return file.parent_path() / tessaro::files::journalName(status.st_dev, status.st_ino);
  }

  // What a writer killed right after sealing its journal leaves: the journal, and the file as it
  // was. The journal is sealed over a descriptor that takes no writes, so its writing into the file
  // fails at once.
  static fs::path sealedAndKilled(const fs::path& path, const MovingRewrite& rewrite) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file, 0);
    fs::path journal;
    {
      RewriteJournal writer(file);
      journal = writer.path();
      rewrite.addTo(writer, file);
      EXPECT_THROW(writer.apply(rewrite.expected().size()), std::system_error);
    }
    ::close(file);
    EXPECT_TRUE(fs::exists(journal));
    return journal;
  }

  fs::path folder_;
  fs::path cache_;
  fs::path file_;
};

// A tag that grows from 200,000 bytes to 300,000 and moves the rest of the file towards its end, in
// a file of the same size (so that no room is made before the file changes).
MovingRewrite tagGrownIntoPadding() {
  const std::string old = patterned(3 * 1048576 + 17, 1);
  return {old, std::string(300000, 'T'), old.size() - 300000, 200000};
}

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
      EXPECT_EQ(journal.path().parent_path(), folder_);
      rewrite.addTo(journal, file);
      journal.apply(rewrite.expected().size());
    }
    ::close(file);
    EXPECT_TRUE(contentOf(file_) == rewrite.expected()) << rewrite.tag.size();
    EXPECT_EQ(inodeOf(file_), inode);
    EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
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
      EXPECT_EQ(journal, journalBeside(file_));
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
// name, and an unsound journal it leads to elsewhere is never removed.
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
    ASSERT_EQ(::setxattr(file_.c_str(), tessaro::files::kJournalAttribute, moved.c_str(), moved.native().size(), 0), 0);
    tessaro::files::finishInterruptedRewrite(file_.string());
    EXPECT_TRUE(contentOf(file_) == (sound ? rewrite.expected() : rewrite.old)) << sound;
    EXPECT_EQ(fs::exists(moved), !sound) << sound;
    fs::remove(moved);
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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int file = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    RewriteJournal* journal = new RewriteJournal(file);
    rewrite.addTo(*journal, file);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(fs::exists(journalBeside(file_)));
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == rewrite.old);
  EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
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
  const fs::path journal = cache / "tessaro" / "rewrites" / tessaro::files::journalName(named.st_dev, named.st_ino);
  ASSERT_TRUE(fs::exists(journal));
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  tessaro::files::finishInterruptedRewrite(file.string());
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_TRUE(contentOf(file) == rewrite.expected());
  EXPECT_FALSE(fs::exists(journal));
}

// A rewrite through another name of the file, in another folder, first finishes the journal that a
// kill left beside the first name: a file has one journal, and an old journal is never written over
// the content of a later rewrite.
TEST_F(RewriteJournalTest, ARewriteThroughAnotherNameFinishesTheJournalLeftFirst) {
  const MovingRewrite first = tagGrownIntoPadding();
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path other = elsewhere / "backup.flac";
  writeFile(file_, first.old);
  fs::create_hard_link(file_, other);
  const fs::path left = sealedAndKilled(file_, first);
  ASSERT_EQ(left.parent_path(), folder_);
  // The second rewrite, through the other name: a new front of the same length as the first's.
  const MovingRewrite second{first.expected(), std::string(300000, 'U'), first.expected().size() - 300000, 300000};
  const int file = ::open(other.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  {
    RewriteJournal journal(file);
    EXPECT_EQ(journal.path().parent_path(), elsewhere);
    EXPECT_FALSE(fs::exists(left));
    second.addTo(journal, file);
    journal.apply(second.expected().size());
  }
  ::close(file);
  EXPECT_TRUE(contentOf(file_) == second.expected());
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == second.expected());
  EXPECT_EQ(entries(), (std::vector<std::string>{"elsewhere", "track.flac"}));
  EXPECT_EQ(fs::directory_iterator(elsewhere)->path(), other);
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

// A folder that may be written but not read (-wx) cannot flush the journal's name to the device: the
// journal goes to the next folder, and the rewrite is made.
TEST_F(RewriteJournalTest, AFolderWhoseEntriesCannotBeFlushedSendsTheJournalOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path writeOnly = folder_ / "write-only";
  const fs::path cache = folder_ / "nobody-cache";
  fs::create_directories(writeOnly);
  fs::create_directories(cache);
  const fs::path file = writeOnly / "track.flac";
  writeFile(file, rewrite.old);
  for (const fs::path& owned : {writeOnly, cache, file}) ASSERT_EQ(::chown(owned.c_str(), kNobody, kNobody), 0);
  fs::permissions(writeOnly, fs::perms(0300));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    try {
      RewriteJournal journal(descriptor);
      if (journal.path().parent_path() != cache / "tessaro" / "rewrites") ::_exit(4);
      rewrite.addTo(journal, descriptor);
      journal.apply(rewrite.expected().size());
    } catch (const std::system_error&) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::permissions(writeOnly, fs::perms(0700));
  EXPECT_TRUE(contentOf(file) == rewrite.expected());
}

// The system's temporary folder is everybody's: a name that another user put there first never
// blocks a rewrite, whose journal lies in a folder of this user's own there, and a folder that
// another user made under that folder's name is never written into.
TEST_F(RewriteJournalTest, AnotherUserCannotBlockOrTakeAJournalInTheTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path shared = folder_ / "shared-tmp";
  const fs::path closed = folder_ / "closed";
  fs::create_directories(shared);
  fs::create_directories(closed);
  fs::permissions(shared, fs::perms(01777));
  const fs::path file = closed / "track.flac";
  const fs::path own = shared / ("tessaro-" + std::to_string(kNobody));
  for (const bool folderTaken : {false, true}) {
    fs::remove_all(own);
    writeFile(file, rewrite.old);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    fs::permissions(closed, fs::perms(0555));
    struct stat named {};
    ASSERT_EQ(::stat(file.c_str(), &named), 0);
    // What another user (here root) put there first.
    const fs::path planted = shared / tessaro::files::journalName(named.st_dev, named.st_ino);
    writeFile(planted, "planted");
    // Taken first by another user, open to everyone: a journal there would be theirs to change.
    if (folderTaken) {
      fs::create_directories(own);
      fs::permissions(own, fs::perms(0777));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
      ::setenv("TMPDIR", shared.c_str(), 1);
      ::setenv("XDG_CACHE_HOME", "/nonexistent", 1);
      const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      try {
        RewriteJournal journal(descriptor);
        if (journal.path().parent_path() != own) ::_exit(4);
        rewrite.addTo(journal, descriptor);
        journal.apply(rewrite.expected().size());
      } catch (const std::system_error&) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    fs::permissions(closed, fs::perms(0755));
    EXPECT_EQ(WEXITSTATUS(status), folderTaken ? 1 : 0) << folderTaken;
    EXPECT_TRUE(contentOf(file) == (folderTaken ? rewrite.old : rewrite.expected())) << folderTaken;
    EXPECT_EQ(contentOf(planted), "planted");
    if (folderTaken) {
      EXPECT_TRUE(fs::is_empty(own));
    } else {
      EXPECT_EQ(fs::status(own).permissions(), fs::perms(0700));
    }
    fs::remove(planted);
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

}  // namespace
