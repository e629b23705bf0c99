// Rewrites in place through a journal, and the next open that applies or sets aside one that a
// kill left. The states a killed writer leaves are made by the writer itself (rewrite_fixtures.h).
// The same on real file systems mounted anew: journal_places_test.cpp.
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
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/file-replacement/in_place_mark.h"
#include "common/file-replacement/interrupted_rewrite.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/tests/rewrite_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessaro::files::RewriteJournal;
using tessaro::files::UnmendedRewrite;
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

  fs::path ownCacheFolder() const { return cache_ / "tessaro" / "rewrite-journals"; }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> cacheEntries() const {
    std::vector<std::string> names;
    if (!fs::exists(ownCacheFolder())) return names;
    for (const auto& entry : fs::directory_iterator(ownCacheFolder())) names.push_back(entry.path().filename().string());
    return names;
  }

  bool named(const fs::path& file) const { return ::getxattr(file.c_str(), tessaro::files::kJournalAttribute, nullptr, 0) > 0; }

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
      EXPECT_EQ(journal.path(), folder_ / ".track.flac.rewrite-journal");
      rewrite.addTo(journal, file);
      journal.apply(rewrite.expected().size());
    }
    ::close(file);
    EXPECT_TRUE(contentOf(file_) == rewrite.expected()) << rewrite.tag.size();
    EXPECT_EQ(inodeOf(file_), inode);
    EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
    EXPECT_FALSE(named(file_));
    // Killed with its first pages written (where the file does not grow, which needs room first):
    // mended by the next open.
    if (rewrite.expected().size() > old.size()) continue;
    writeFile(file_, old);
    tornByKill(file_, rewrite, 5);
    tessaro::files::finishInterruptedRewrite(file_.string());
    EXPECT_TRUE(contentOf(file_) == rewrite.expected()) << rewrite.tag.size() << ", torn";
    EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
  }
}

// However far the writing into the file got, the next open, by any of the file's names, leaves it
// whole and the journal gone: torn, it is mended; whole as it was or as it will be, it is left so.
TEST_F(RewriteJournalTest, TheNextOpenByAnyNameLeavesTheFileWholeAndNoJournal) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const std::string expected = rewrite.expected();
  struct Tear {
    const char* what;
    std::size_t pages;  // written of the new content, SIZE_MAX for all of it
    bool mended;
  };
  const Tear tears[] = {
      {"killed before the file changed", 0, false},
      {"killed after its first page", 1, true},
      {"killed inside the new tag's last page", 300000 / 4096 + 1, true},
      {"killed with half the file written", expected.size() / 2 / 4096, true},
      {"killed with the file written but its journal left", SIZE_MAX, true},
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
      EXPECT_EQ(journal, folder_ / ".track.flac.rewrite-journal");
      EXPECT_TRUE(named(file_));
      if (tear.pages == SIZE_MAX) {
        writeFile(file_, expected);
      } else if (tear.pages > 0) {
        std::fstream(file_, std::ios::binary | std::ios::in | std::ios::out).write(expected.data(), static_cast<std::streamsize>(tear.pages * 4096));
      }
      tessaro::files::finishInterruptedRewrite(opened.string());
      const std::string what = std::string(tear.what) + ", opened through " + through;
      EXPECT_TRUE(contentOf(file_) == (tear.mended ? expected : rewrite.old)) << what;
      EXPECT_FALSE(fs::exists(journal)) << what;
      EXPECT_FALSE(named(file_)) << what;
      EXPECT_EQ(fs::hard_link_count(file_), 3u);
    }
  }
}

// A journal touches only the file it tore: every block old or new at its place, but for one within
// the new bytes. A copy of the file as it was at another name is never written (and the torn file's
// journal stays for it), nor one that took the torn file's name (and its inode); the file whole as
// it will be, another file, a file torn in two blocks or in one that the rewrite does not write: each
// keeps its bytes, and the journal found at its name goes.
TEST_F(RewriteJournalTest, AJournalIsAppliedOnlyToTheFileItProvesItTore) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const std::string expected = rewrite.expected();
  // A rewrite of the front alone, which leaves the rest of the file where it lies.
  const MovingRewrite front{rewrite.old, std::string(100000, 'F'), 0, 0};
  const fs::path copy = folder_ / "copy.flac";

  // The copy, opened first, keeps its bytes; the torn file is mended after it.
  writeFile(file_, rewrite.old);
  const fs::path journal = tornByKill(file_, rewrite);
  writeFile(copy, rewrite.old);
  tessaro::files::finishInterruptedRewrite(copy.string());
  EXPECT_TRUE(contentOf(copy) == rewrite.old);
  EXPECT_TRUE(fs::exists(journal));
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == expected);
  EXPECT_FALSE(fs::exists(journal));
  fs::remove(copy);

  struct Case {
    const char* what;
    const MovingRewrite& rewrite;
    std::function<void()> make;
  };
  const auto writeAt = [this](std::uint64_t at, const std::string& bytes) {
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  const Case cases[] = {
      {"a copy of the file as it was in its place, its inode freed and taken",
       rewrite, [&] { fs::remove(file_); writeFile(file_, rewrite.old); }},
      {"a copy of the file as it will be in its place", rewrite, [&] { fs::remove(file_); writeFile(file_, expected); }},
      {"another file in its place", rewrite, [&] { fs::remove(file_); writeFile(file_, patterned(rewrite.old.size(), 9)); }},
      {"torn in two blocks", rewrite, [&] { writeAt(4096 * 100 + 7, "x"); writeAt(4096 * 500 + 9, "y"); }},
      {"torn in one block the rewrite does not write", front, [&] { writeAt(4096 * 400 + 7, "x"); }},
      {"shorter than both sizes", rewrite, [&] { fs::resize_file(file_, 10); }},
  };
  for (const Case& c : cases) {
    writeFile(file_, c.rewrite.old);
    const fs::path left = tornByKill(file_, c.rewrite, 3);
    c.make();
    const std::string before = contentOf(file_);
    tessaro::files::finishInterruptedRewrite(file_.string());
    EXPECT_TRUE(contentOf(file_) == before) << c.what;
    EXPECT_FALSE(fs::exists(left)) << c.what;
  }

  // Torn in one block within the new bytes, the rest old or new: mended.
  writeFile(file_, rewrite.old);
  tornByKill(file_, rewrite, 10);
  writeAt(10 * 4096, expected.substr(10 * 4096, 100));
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == expected);
  EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
}

// What the next open finds that it must not take for the file's journal, or must set aside: a
// journal a kill left unsealed, one whose data or record changed (set aside), a link, one with other
// names (left alone). The file keeps its bytes.
TEST_F(RewriteJournalTest, AJournalThatIsNotSoundNeverChangesTheFile) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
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
    const fs::path journal = tornByKill(file_, rewrite);
    ::removexattr(file_.c_str(), tessaro::files::kJournalAttribute);
    c.make(journal);
    const std::string before = contentOf(file_);
    tessaro::files::finishInterruptedRewrite(file_.string());
    EXPECT_TRUE(contentOf(file_) == before) << c.what;
    EXPECT_EQ(fs::exists(fs::symlink_status(journal)), c.journalStays) << c.what;
    for (const char* leftover : {"sealed", "second"}) fs::remove(folder_ / leftover);
    fs::remove(journal);
  }

  // A writer killed while it wrote its journal: never sealed, the file never touched; the file's
  // naming of it goes with it.
  writeFile(file_, rewrite.old);
  const fs::path unsealed = neverSealed(file_, rewrite);
  ASSERT_EQ(unsealed, folder_ / ".track.flac.rewrite-journal");
  EXPECT_TRUE(named(file_));
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == rewrite.old);
  EXPECT_EQ(entries(), std::vector<std::string>{"track.flac"});
  EXPECT_FALSE(named(file_));

  // The same, the file renamed since: its attribute leads to the journal, which the token it carries
  // from its creation tells for the file's, and it goes too.
  const fs::path renamed = folder_ / "renamed.flac";
  writeFile(file_, rewrite.old);
  ASSERT_EQ(neverSealed(file_, rewrite), unsealed);
  fs::rename(file_, renamed);
  tessaro::files::finishInterruptedRewrite(renamed.string());
  EXPECT_TRUE(contentOf(renamed) == rewrite.old);
  EXPECT_EQ(entries(), std::vector<std::string>{"renamed.flac"});
  EXPECT_FALSE(named(renamed));
}

// A torn file whose journal cannot be applied now is never taken for whole: opened for reading only
// (a drive mounted read-only), its journal unreadable to this user, or its journal, which the file
// names, out of reach. Each open fails naming the file and why, and leaves the file and the journal
// for an open that can mend it; a file whole as the journal proves it is read.
TEST_F(RewriteJournalTest, ATornFileThatCannotBeMendedNowIsNeverReadAsWhole) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  writeFile(file_, rewrite.old);
  const fs::path journal = tornByKill(file_, rewrite);
  const std::string torn = contentOf(file_);
  {
    const int file = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    try {
      RewriteJournal::finishLeft(file, file_, std::make_error_code(std::errc::read_only_file_system));
      ADD_FAILURE() << "a torn file read as whole";
    } catch (const UnmendedRewrite& unmended) {
      EXPECT_EQ(std::string(unmended.what()), file_.string() + " was left torn by a rewrite that was stopped part way, and its "
                "journal " + journal.string() + " cannot be applied now: Read-only file system");
    }
    ::close(file);
  }
  EXPECT_TRUE(contentOf(file_) == torn);
  EXPECT_TRUE(fs::exists(journal));

  // Its journal moved out of reach: the attribute still names it.
  const fs::path away = folder_.string() + "-away";
  fs::create_directories(away);
  fs::rename(journal, away / journal.filename());
  EXPECT_THROW(tessaro::files::finishInterruptedRewrite(file_.string()), UnmendedRewrite);
  EXPECT_TRUE(contentOf(file_) == torn);
  fs::rename(away / journal.filename(), journal);
  fs::remove_all(away);

  // Another user, who may read the file but not write it, nor read the journal.
  if (::geteuid() == 0) {
    fs::permissions(journal, fs::perms(0600));
    const int outcome = exitOfChildAs(kNobody, [&] {
      try {
        tessaro::files::finishInterruptedRewrite(file_.string());
        return 1;
      } catch (const UnmendedRewrite& unmended) {
        return std::string(unmended.what()).starts_with(file_.string() + " may be torn") ? 0 : 2;
      }
    });
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(contentOf(file_) == torn);
  }

  // Whole as it will be: read, the journal left for an open that may remove it.
  writeFile(file_, rewrite.expected());
  const int file = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(RewriteJournal::finishLeft(file, file_, std::make_error_code(std::errc::read_only_file_system)),
            RewriteJournal::Left::setAside);
  ::close(file);
  EXPECT_TRUE(fs::exists(journal));
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(named(file_));
}

// Another open holds a torn file that cannot be mended now (its journal out of reach) under its lock
// and the in-place mark, as a read that applies the journal does until it fails. An open that waits
// its turn for the lock itself is told that it left the file to that rewrite; one that waits through
// it, past its patience, goes on waiting for the lock that the other lets go a moment after the
// mark, and refuses the file then.
TEST_F(RewriteJournalTest, AnOpenThatMeetsAnotherOpensRewriteInPlaceOfATornFileNeverTakesItForWhole) {
  using namespace std::chrono_literals;
  const MovingRewrite rewrite = tagGrownIntoPadding();
  writeFile(file_, rewrite.old);
  const fs::path journal = tornByKill(file_, rewrite);
  const std::string torn = contentOf(file_);
  const fs::path away = folder_.string() + "-away";
  fs::create_directories(away);
  fs::rename(journal, away / journal.filename());
  const int other = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::optional<tessaro::files::InPlaceMark> mark(std::in_place, other);
  EXPECT_EQ(tessaro::files::finishInterruptedRewrite(file_.string()), tessaro::files::Finish::leftToRewriteInPlace);

  std::thread letsGo([&] {
    std::this_thread::sleep_for(1500ms);
    mark.reset();
    std::this_thread::sleep_for(300ms);
    ::close(other);
  });
  try {
    tessaro::files::finishInterruptedRewrite(file_.string(), tessaro::files::LockWait::throughRewriteInPlace);
    ADD_FAILURE() << "a torn file taken for whole";
  } catch (const UnmendedRewrite& unmended) {
    EXPECT_TRUE(std::string(unmended.what()).starts_with(file_.string() + " ")) << unmended.what();
  }
  letsGo.join();
  EXPECT_TRUE(contentOf(file_) == torn);
  fs::remove_all(away);
}

// A journal of another user's is never read, whatever it names; the file's owner's is.
TEST_F(RewriteJournalTest, AJournalOfAnotherUsersIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const MovingRewrite rewrite = tagGrownIntoPadding();
  writeFile(file_, rewrite.old);
  const fs::path journal = tornByKill(file_, rewrite);
  ::removexattr(file_.c_str(), tessaro::files::kJournalAttribute);
  const std::string torn = contentOf(file_);
  ASSERT_EQ(::chown(journal.c_str(), kNobody, kNobody), 0);
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == torn);
  EXPECT_TRUE(fs::exists(journal));
  ASSERT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == rewrite.expected());
  EXPECT_FALSE(fs::exists(journal));
}

// What an entry is, to tell that nothing changed it: its kind, inode, size and time of change, and
// its bytes (a large file's first and last pages), or what a folder holds.
std::string stateOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "gone";
  std::string state = std::to_string(status.st_mode) + " " + std::to_string(status.st_ino) + " " + std::to_string(status.st_size) +
                      " " + std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec) + " ";
  if (S_ISDIR(status.st_mode)) {
    for (const auto& entry : fs::directory_iterator(path)) state += entry.path().filename().string() + ":" + stateOf(entry.path()) + ";";
  } else if (S_ISREG(status.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    std::string tail(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    in.clear();
    in.seekg(-static_cast<std::streamoff>(std::min<off_t>(status.st_size, 4096)), std::ios::end);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    state += head + tail;
  }
  return state;
}

// An attribute made elsewhere (a copy that keeps attributes, an archive unpacked with them) that names
// files of the user's by their path, by their path from the top, or both: a file of a journal's name
// with no file beside it of the name it would be the journal of, reached directly or through a linked
// folder, a large sparse one, a journal sealed for another rewrite, a FIFO, a folder. The next open,
// a writer's as a read's, leaves each in place as it was, and takes the file as it is; the attribute
// goes, but from a file that takes no writes here, which is only read.
TEST_F(RewriteJournalTest, AnAttributeMadeElsewhereLeavesEveryFileItNamesInPlace) {
  const fs::path documents = folder_ / "documents";
  fs::create_directories(documents);
  fs::create_directory_symlink("documents", folder_ / "linked");
  writeFile(documents / ".notes.txt.rewrite-journal", "the user's notes");
  {
    std::ofstream image(documents / ".disk.img.rewrite-journal", std::ios::binary);
    image << "the image's start";
    image.seekp((std::streamoff{1} << 32) - 10);
    image << "its end";
  }
  // A journal that another file's rewrite sealed, of another token.
  const MovingRewrite rewrite = tagGrownIntoPadding();
  fs::create_directories(folder_ / "other");
  writeFile(folder_ / "other" / "old.flac", rewrite.old);
  fs::rename(sealedAndKilled(folder_ / "other" / "old.flac", rewrite), documents / ".old.flac.rewrite-journal");
  fs::remove_all(folder_ / "other");
  ASSERT_EQ(::mkfifo((documents / ".pipe.rewrite-journal").c_str(), 0644), 0);
  fs::create_directories(documents / ".folder.rewrite-journal");
  writeFile(documents / ".folder.rewrite-journal" / "inside", "kept");
  const fs::path userFiles[] = {
      documents / ".notes.txt.rewrite-journal", folder_ / "linked" / ".notes.txt.rewrite-journal",
      documents / ".disk.img.rewrite-journal",  documents / ".old.flac.rewrite-journal",
      documents / ".pipe.rewrite-journal",      documents / ".folder.rewrite-journal",
  };
  std::vector<std::string> states;
  for (const fs::path& path : userFiles) states.push_back(stateOf(path));
  const fs::path top = tessaro::files::topOf(folder_);
  const std::string content = patterned(100000, 4);
  const MovingRewrite write{content, "new front", content.size(), 0};
  for (const fs::path& path : userFiles) {
    const fs::path fromTop = path.lexically_relative(top);
    const std::pair<const char*, tessaro::files::JournalAttribute> attributes[] = {
        {"by its path", {{}, path, {}}},
        {"by its path from the top", {{}, "/elsewhere" / fromTop, fromTop}},
        {"by both", {{}, path, fromTop}},
    };
    for (const auto& [by, attribute] : attributes) {
      const std::string what = path.string() + " named " + by;
      const std::string value = attribute.encode();
      const auto nameIt = [&] {
        writeFile(file_, content);
        ASSERT_EQ(::setxattr(file_.c_str(), tessaro::files::kJournalAttribute, value.data(), value.size(), 0), 0);
      };
      nameIt();
      EXPECT_NO_THROW(tessaro::files::finishInterruptedRewrite(file_.string())) << what;
      EXPECT_TRUE(contentOf(file_) == content) << what;
      EXPECT_FALSE(named(file_)) << what;
      nameIt();
      const int file = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
      try {
        RewriteJournal journal(file);
        write.addTo(journal, file);
        journal.apply(write.expected().size());
      } catch (const std::system_error& failure) {
        ADD_FAILURE() << what << ": " << failure.what();
      }
      ::close(file);
      EXPECT_TRUE(contentOf(file_) == write.expected()) << what;
      nameIt();
      const int readOnly = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_NO_THROW(RewriteJournal::finishLeft(readOnly, file_, std::make_error_code(std::errc::read_only_file_system))) << what;
      ::close(readOnly);
      EXPECT_TRUE(named(file_)) << what;
      for (std::size_t i = 0; i < std::size(userFiles); ++i) EXPECT_EQ(stateOf(userFiles[i]), states[i]) << what << ": " << userFiles[i];
    }
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"documents", "linked", "track.flac"}));
}

// A folder that takes no new files keeps its file's journal out: it goes to this system's folder in
// the user's cache folder, named from the file's path, where the next open finds it by the file's
// name, or through another of its names by the attribute.
TEST_F(RewriteJournalTest, AFolderThatTakesNoNewFilesSendsTheJournalToTheUsersCacheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path closed = folder_ / "closed";
  const fs::path cache = folder_ / "cache";
  fs::create_directories(closed);
  fs::create_directories(cache);
  ASSERT_EQ(::chown(cache.c_str(), kNobody, kNobody), 0);
  const fs::path file = closed / "track.mp3";
  const fs::path other = folder_ / "other.mp3";
  // However the environment spells the cache folder, the journal and the attribute that names it are
  // where a reader's open looks.
  const std::string spelledOtherwise = folder_.string() + "//./cache/";
  for (const auto& [otherName, cacheSpelled] :
       {std::pair{false, cache.string()}, std::pair{true, cache.string()}, std::pair{true, spelledOtherwise}}) {
    const bool throughOther = otherName;
    const std::string cacheAs = cacheSpelled;
    fs::permissions(closed, fs::perms(0755));
    fs::remove(other);
    writeFile(file, rewrite.old);
    fs::create_hard_link(file, other);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    fs::permissions(closed, fs::perms(0555));
    const fs::path journal = cache / "tessaro" / "rewrite-journals" / tessaro::files::journalIn({}, file);
    const int outcome = exitOfChildAs(kNobody, [&] {
      ::setenv("XDG_CACHE_HOME", cacheAs.c_str(), 1);
      const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      try {
        RewriteJournal writer(descriptor);
        if (writer.path() != journal) return 4;
        rewrite.addTo(writer, descriptor);
        writer.apply(rewrite.expected().size());
      } catch (const std::system_error&) {
        return 0;  // the descriptor takes no writes: the sealed journal stays
      }
      return 1;
    });
    ASSERT_EQ(outcome, 0) << cacheAs;
    ASSERT_TRUE(fs::exists(journal));
    std::fstream(file, std::ios::binary | std::ios::in | std::ios::out).write(rewrite.expected().data(), 40960);
    const auto finishAsUser = [&](const fs::path& name) {
      return exitOfChildAs(kNobody, [&] {
        ::setenv("XDG_CACHE_HOME", cacheAs.c_str(), 1);
        tessaro::files::finishInterruptedRewrite(name.string());
        return 0;
      });
    };
    ASSERT_EQ(finishAsUser(throughOther ? other : file), 0);
    EXPECT_TRUE(contentOf(file) == rewrite.expected()) << throughOther << " " << cacheAs;
    EXPECT_EQ(fs::exists(journal), throughOther);
    EXPECT_FALSE(named(file));
    // The journal the other name mended the file through stays until the file's own name finds it
    // whole.
    ASSERT_EQ(finishAsUser(file), 0);
    EXPECT_FALSE(fs::exists(journal)) << throughOther;
  }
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

// A file with other names that cannot name its journal (its attributes full, or a file system that
// keeps none) would be read through them as whole while torn: its rewrite is refused, naming it, and
// it keeps its bytes. A file with one name has its journal beside it, found by that name.
TEST_F(RewriteJournalTest, AFileWithOtherNamesThatCannotNameItsJournalIsNotRewritten) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  for (const bool linked : {true, false}) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    writeFile(file_, rewrite.old);
    if (linked) fs::create_hard_link(file_, folder_ / "backup.flac");
    if (!fillAttributes(file_)) GTEST_SKIP() << "the file system keeps any number of attributes";
    const int file = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    try {
      RewriteJournal journal(file);
      rewrite.addTo(journal, file);
      journal.apply(rewrite.expected().size());
      EXPECT_FALSE(linked);
    } catch (const tessaro::files::NoJournalPlace& refusal) {
      EXPECT_TRUE(linked);
      EXPECT_NE(std::string(refusal.what()).find(file_.string()), std::string::npos);
    }
    ::close(file);
    EXPECT_TRUE(contentOf(file_) == (linked ? rewrite.old : rewrite.expected())) << linked;
    EXPECT_EQ(entries().size(), linked ? 2u : 1u);
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
  }
}

// A folder that may be written but not read (-wx) cannot flush the journal's name to the device, so
// it takes no journal: it goes to the user's cache folder, else to /var/tmp, and the rewrite is made.
TEST_F(RewriteJournalTest, AFolderWhoseEntriesCannotBeFlushedSendsTheJournalElsewhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const MovingRewrite rewrite = tagGrownIntoPadding();
  const fs::path writeOnly = folder_ / "write-only";
  const fs::path cache = folder_ / "nobody-cache";
  fs::create_directories(writeOnly);
  fs::create_directories(cache);
  const fs::path file = writeOnly / "track.flac";
  const fs::path varTmp = "/var/tmp/tessaro-" + std::to_string(kNobody);
  for (const bool hasCache : {false, true}) {
    fs::permissions(writeOnly, fs::perms(0700));
    writeFile(file, rewrite.old);
    for (const fs::path& owned : {writeOnly, cache, file}) ASSERT_EQ(::chown(owned.c_str(), kNobody, kNobody), 0);
    fs::permissions(writeOnly, fs::perms(0300));
    const bool hadVarTmp = fs::exists(varTmp);
    const int outcome = exitOfChildAs(kNobody, [&] {
      ::setenv("XDG_CACHE_HOME", hasCache ? cache.c_str() : "/nonexistent", 1);
      ::setenv("HOME", "/nonexistent", 1);
      const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      try {
        RewriteJournal journal(descriptor);
        if (journal.path().parent_path() != (hasCache ? cache / "tessaro" / "rewrite-journals" : varTmp)) return 4;
        rewrite.addTo(journal, descriptor);
        journal.apply(rewrite.expected().size());
        return 0;
      } catch (const std::system_error&) {
        return 1;
      }
    });
    if (!hadVarTmp) fs::remove_all(varTmp);
    fs::permissions(writeOnly, fs::perms(0700));
    EXPECT_EQ(outcome, 0) << hasCache;
    EXPECT_TRUE(contentOf(file) == rewrite.expected()) << hasCache;
    EXPECT_EQ(fs::directory_iterator(writeOnly)->path(), file);
  }
}

// The journal's name beside a file whose name is as long as a name may be: cut, told apart from
// another's of the same start, and taken by the folder.
TEST_F(RewriteJournalTest, AFileOfTheLongestNameHasItsJournalBesideIt) {
  const std::string start = std::string(100, 'a') + "\xc3\xa9" + std::string(200, 'b');
  const fs::path first = folder_ / (start.substr(0, 251) + ".mp3");
  const fs::path second = folder_ / (start.substr(0, 250) + "c.mp3");
  const fs::path journal = tessaro::files::journalBeside(first);
  EXPECT_LE(journal.filename().native().size(), 255u);
  EXPECT_NE(journal, tessaro::files::journalBeside(second));
  const MovingRewrite rewrite = tagGrownIntoPadding();
  writeFile(first, rewrite.old);
  const fs::path left = tornByKill(first, rewrite);
  EXPECT_EQ(left, journal);
  tessaro::files::finishInterruptedRewrite(first.string());
  EXPECT_TRUE(contentOf(first) == rewrite.expected());
  EXPECT_EQ(entries().size(), 1u);
}

// A journal is taken only under the file's lock: while another holds it (a living writer), the open
// leaves the file alone; once it lets go, the next open finishes the journal.
TEST_F(RewriteJournalTest, AJournalIsFinishedOnlyOnceNobodyElseHoldsTheFile) {
  const MovingRewrite rewrite = tagGrownIntoPadding();
  writeFile(file_, rewrite.old);
  const fs::path journal = tornByKill(file_, rewrite);
  const int holder = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_FALSE(contentOf(file_) == rewrite.expected());
  EXPECT_TRUE(fs::exists(journal));
  ::close(holder);
  tessaro::files::finishInterruptedRewrite(file_.string());
  EXPECT_TRUE(contentOf(file_) == rewrite.expected());
  EXPECT_FALSE(fs::exists(journal));
}

// A rewrite through another name of the file, in another folder, first finishes the journal that a
// kill left: a file has one journal, and an old journal is never written over the content of a later
// rewrite.
TEST_F(RewriteJournalTest, ARewriteThroughAnotherNameFinishesTheJournalLeftFirst) {
  const MovingRewrite first = tagGrownIntoPadding();
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path other = elsewhere / "backup.flac";
  writeFile(file_, first.old);
  fs::create_hard_link(file_, other);
  const fs::path left = tornByKill(file_, first);
  ASSERT_EQ(left, folder_ / ".track.flac.rewrite-journal");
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
    tornByKill(file_, first);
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
