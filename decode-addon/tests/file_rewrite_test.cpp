// Rewriting a locked file in place: the same file with the edit's content, whatever the edit moves,
// or, when the room for a longer content cannot be had, the file as it was.
#include "decode-addon/files/file_rewrite.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "testing/fat-images/fat_image.h"

namespace {

namespace fs = std::filesystem;

// A piece of an edit: a run of the file's own bytes (offset, length) or new text.
struct EditRun {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Decides the kind of run: when it is not empty, offset and length are ignored.
  std::string text;
};

// Holds one file per test and the steps the tests share: write the original, apply an edit given
// as runs, then compare the content and the inode.
class FileRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("file-rewrite-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    file_ = (folder_ / "track.mp3").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Opening the stream truncates a file that exists and keeps its inode, so a test can write the
  // original anew for each case.
  void write(const std::string& content) const { std::ofstream(file_, std::ios::binary) << content; }

  std::string content() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  ino_t inode() const {
    struct stat status {};
    EXPECT_EQ(::stat(file_.c_str(), &status), 0);
    return status.st_ino;
  }

  // The edit of the runs, and the content it stands for.
  static FileEdit editOf(const std::vector<EditRun>& runs, const std::string& original, std::string& expected) {
    FileEdit edit;
    expected.clear();
    for (const EditRun& run : runs) {
      if (run.text.empty()) {
        edit.pieces.push_back({run.length, run.offset, {}});
        // substr shortens a run that reaches past the end, while the piece above keeps the full
        // length. The refusal test relies on this: {900, 200} of 1000 bytes gets as far as apply.
        expected += original.substr(run.offset, run.length);
      } else {
        // The piece is built from a pointer into run.text, so the runs must stay alive and
        // unchanged as long as the edit is used.
        edit.pieces.push_back({run.text.size(), 0, {reinterpret_cast<const std::uint8_t*>(run.text.data()), run.text.size()}});
        expected += run.text;
      }
    }
    return edit;
  }

  void applyRuns(const std::vector<EditRun>& runs, const std::string& original, const std::string& name) {
    write(original);
    // Read after the original is written and before the edit, so that an equal number later shows
    // the same file was rewritten and no new one renamed over it.
    const ino_t before = inode();
    std::string expected;
    const FileEdit edit = editOf(runs, original, expected);
    // The temporary ends with this statement, so the checks below read the file after the rewriter
    // and its locked file are gone.
    FileRewrite(LockedFile::forWriting(file_, LockedFile::Clock::now())).apply(edit);
    // Compared to a bool, so that a failure prints two sizes and not megabytes of text.
    EXPECT_EQ(content() == expected, true) << name << ": " << content().size() << " bytes of " << expected.size();
    EXPECT_EQ(inode(), before) << name;
  }

  fs::path folder_;
  std::string file_;
};

// Makes lowercase text in which misplaced bytes show. Without the i / 4093 term it would repeat
// every 26 bytes; with it the period is 4093, as (4093 * 7 + 1) % 26 is 0 and byte 4093 is an 'a'
// like byte 0. A slip by a block of 1048576 bytes is no multiple of that, so it shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return bytes;
}

TEST_F(FileRewriteTest, EditsOfEveryShapeGiveTheSameFileTheirContent) {
  // Longer than a copy block, so that moves go in several steps.
  const std::string original = patterned(3 * 1048576 + 12345);
  const std::uint64_t size = original.size();
  // The length sets how far the runs move: put in place of the first 100 bytes, it sends the rest
  // 69900 back. In the case that moves both ways, the run at 1200000 lands at 1070000 and the one
  // at 2000000 at 2470000. The 900000 new bytes cover 1570000 to 2470000, where the last run still
  // lies at first, so that run has to be moved before they are written.
  const std::string tag(70000, 'T');
  const struct {
    const char* name;
    std::vector<EditRun> runs;
  } cases[] = {
      {"a longer tag at the front moves the rest back", {{0, 0, tag}, {100, size - 100, ""}}},
      {"a shorter tag at the front moves the rest forward", {{0, 0, "ID3"}, {200000, size - 200000, ""}}},
      {"a tag of the same size moves nothing", {{0, 0, std::string(100, 'S')}, {100, size - 100, ""}}},
      {"a tag added at the end", {{0, size, ""}, {0, 0, tag}}},
      {"a tag cut from the end", {{0, size - 5000, ""}}},
      {"a chunk dropped in the middle and one added at the end", {{0, 1000, ""}, {1500000, size - 1500000, ""}, {0, 0, tag}}},
      {"runs moved both ways", {{0, 0, tag}, {0, 1000000, ""}, {1200000, 500000, ""}, {0, 0, std::string(900000, 'M')}, {2000000, size - 2000000, ""}}},
      {"nothing kept", {{0, 0, "new"}}},
      {"nothing at all", {}},
  };
  for (const auto& c : cases) applyRuns(c.runs, original, c.name);
}

TEST_F(FileRewriteTest, RandomEditsGiveTheFileTheirContent) {
  const std::string original = patterned(2 * 1048576 + 777);
  // A fixed seed gives the same forty edits on every run, so a failing round can be repeated by
  // its number.
  std::mt19937_64 random(82);
  for (int round = 0; round < 40; ++round) {
    std::vector<EditRun> runs;
    std::uint64_t next = 0;
    while (next < original.size()) {
      // About one step in three drops up to 299999 bytes of the original. As next only grows, the
      // kept runs stay in the file's order, which apply demands.
      const std::uint64_t skip = random() % 3 == 0 ? random() % 300000 : 0;
      const std::uint64_t start = std::min<std::uint64_t>(next + skip, original.size());
      const std::uint64_t length = std::min<std::uint64_t>(1 + random() % 900000, original.size() - start);
      // The text has at least one byte, since editOf would take an empty one for a run of the
      // file's own bytes.
      if (random() % 2 == 0) runs.push_back({0, 0, std::string(1 + random() % 400000, static_cast<char>('A' + round % 26))});
      // The length is 0 when the skip reached the end of the original; next then equals its size
      // and the loop ends.
      if (length > 0) runs.push_back({start, length, ""});
      next = start + length;
    }
    applyRuns(runs, original, "round " + std::to_string(round));
  }
}

// What an edit makes of the original's bytes.
std::string contentOf(const FileEdit& edit, const std::string& original) {
  // Works from the pieces themselves, unlike the expected text of editOf, so it can check an edit
  // that FileRewrite has returned.
  std::string content;
  for (const FileEdit::Piece& piece : edit.pieces) {
    content += piece.isOriginal() ? original.substr(piece.fileOffset, piece.length)
                                  : std::string(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
  }
  return content;
}

// The new bytes within the file's end, from the first to the last.
std::uint64_t newBytesWithin(const FileEdit& edit, std::uint64_t size) {
  // Tracks the place in the new content, not in the original. Bytes of the file's own between two
  // new pieces count too: single new bytes at 1000 and 2098250 give 2097251. Without a new piece
  // before the end, first stays above end and the result is 0.
  std::uint64_t offset = 0;
  std::uint64_t first = size;
  std::uint64_t end = 0;
  for (const FileEdit::Piece& piece : edit.pieces) {
    if (!piece.isOriginal() && offset < size) {
      first = std::min(first, offset);
      end = std::min(offset + piece.length, size);
    }
    offset += piece.length;
  }
  return end > first ? end - first : 0;
}

TEST_F(FileRewriteTest, AnEditKeepsAsNewBytesOnlyThoseThatDiffer) {
  // A tag longer than a read block, rewritten whole as a tagger renders it.
  const std::string original = patterned(3 * 1048576 + 4321);
  const std::uint64_t size = original.size();
  const std::string tag = original.substr(1000, 2 * 1048576 + 99);
  std::string retitled = tag;
  // The text from patterned has only lowercase letters, so the 'T' and the '!' differ whatever
  // stood there. The count runs from the first to the last new byte and is 6 even if a letter
  // between them happens to match.
  retitled.replace(1500000, 6, "Title!");
  std::string ends = tag;
  // A '#' never occurs in the original, so both ends differ for certain and the changed stretch is
  // the whole tag.
  ends.front() = '#';
  ends.back() = '#';
  const struct {
    const char* name;
    std::vector<EditRun> runs;
    std::uint64_t changed;
    bool fitsInPlace;
  } cases[] = {
      {"the same tag rewritten", {{0, 1000, ""}, {0, 0, tag}, {1000 + tag.size(), size - 1000 - tag.size(), ""}}, 0, true},
      {"a few bytes changed in the middle", {{0, 1000, ""}, {0, 0, retitled}, {1000 + tag.size(), size - 1000 - tag.size(), ""}}, 6, true},
      {"its first and its last byte changed",
       {{0, 1000, ""}, {0, 0, ends}, {1000 + tag.size(), size - 1000 - tag.size(), ""}}, tag.size(), false},
      {"the same tag rewritten past the end", {{0, size - 100, ""}, {0, 0, original.substr(size - 100) + "more"}}, 0, true},
      {"the audio moved, so the edit stays as it is", {{0, 0, "ID3"}, {0, size, ""}}, 3, false},
  };
  // The expected count covers only the old extent of the file: "more" lies past it and counts 0,
  // while "ID3" before the moved audio counts 3.
  for (const auto& c : cases) {
    write(original);
    std::string expected;
    const FileEdit edit = editOf(c.runs, original, expected);
    const FileEdit changes = FileRewrite(LockedFile::forWriting(file_, LockedFile::Clock::now())).withoutUnchangedBytes(edit);
    EXPECT_EQ(contentOf(changes, original) == expected, true) << c.name;
    EXPECT_EQ(newBytesWithin(changes, size), c.changed) << c.name;
    // Holds both ways: an edit that gives the original back must be reported as unchanged, and one
    // that differs must not.
    EXPECT_EQ(changes.isUnchanged(size), expected == original) << c.name;
    EXPECT_EQ(changes.fitsInPlace(size), c.fitsInPlace) << c.name;
  }
}

TEST_F(FileRewriteTest, EditsOutOfTheFilesOrderOrPastItsEndAreRefused) {
  const std::string original = patterned(1000);
  write(original);
  std::string expected;
  // The first list goes back from offset 500 to 0, the second ends at 1100 in a file of 1000
  // bytes.
  for (const std::vector<EditRun>& runs : {std::vector<EditRun>{{500, 100, ""}, {0, 100, ""}}, std::vector<EditRun>{{900, 200, ""}}}) {
    EXPECT_THROW(FileRewrite(LockedFile::forWriting(file_, LockedFile::Clock::now())).apply(editOf(runs, original, expected)),
                 std::invalid_argument);
    // The runs have to be checked before the first byte is written, or a refused edit would leave
    // traces here.
    EXPECT_EQ(content(), original);
  }
}

// A child whose files may not grow past 64 KiB stands in for a full disk: neither an edit that
// moves nothing nor one that moves the rest back changes a byte.
TEST_F(FileRewriteTest, ALongerContentThatFindsNoRoomLeavesTheFileAsItWas) {
  const std::string original = patterned(30000);
  // With this tag the content comes to 230000 bytes, above the child's limit of 65536, while the
  // original's 30000 lie below it.
  const std::string tag(200000, 'L');
  for (const std::vector<EditRun>& runs : {std::vector<EditRun>{{0, 30000, ""}, {0, 0, tag}}, std::vector<EditRun>{{0, 0, tag}, {0, 30000, ""}}}) {
    write(original);
    // The limit and the ignored signal end with the child, so the parent can go on writing files
    // of full size.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // By default this signal kills the process that exceeds the limit. Ignored, it lets the
      // write or resize fail with EFBIG, which arrives as file_too_large and exit code 0; another
      // system error gives 2, and an edit that succeeds gives 1.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{65536, 65536};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::string expected;
      try {
        FileRewrite(LockedFile::forWriting(file_, LockedFile::Clock::now())).apply(editOf(runs, original, expected));
      } catch (const std::system_error& error) {
        ::_exit(error.code() == std::errc::file_too_large ? 0 : 2);
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(content() == original, true);
  }
}

TEST_F(FileRewriteTest, ReplacesTheContentWithThatOfAnotherFile) {
  write("0123456789");
  const ino_t before = inode();
  const std::string source = (folder_ / "encoded.wav").string();
  // Far longer than the ten bytes it replaces and five bytes over 3 MiB, so the copy ends on an
  // odd remainder.
  const std::string encoded(3 * 1048576 + 5, 'S');
  std::ofstream(source, std::ios::binary) << encoded;
  FileRewrite(LockedFile::forWriting(file_, LockedFile::Clock::now())).replaceWithFile(source);
  EXPECT_EQ(content() == encoded, true);
  EXPECT_EQ(inode(), before);
  EXPECT_THROW(FileRewrite(LockedFile::forWriting(file_, LockedFile::Clock::now())).replaceWithFile((folder_ / "missing").string()),
               std::system_error);
}

// A FAT32 stick through FUSE refuses a resize to the size a file has: the edits that change so little
// that they are made in place, the same size or a chunk added at the end, make none.
class FileRewriteOnFatTest : public FileRewriteTest {
 protected:
  // Takes the place of the base class's SetUp: the folder lies on the stick, and file_ stays empty
  // until the test names it.
  void SetUp() override {
    if (!stick_.mounted()) GTEST_SKIP() << stick_.failure();
    folder_ = stick_.top() / "rewrites";
    fs::create_directories(folder_);
  }

  // As a member it outlives TearDown, so the base class can still remove the folder from the
  // stick.
  tessaro::testing::FatImage stick_;
};

TEST_F(FileRewriteOnFatTest, EditsMadeInPlaceNeedNoResizeToTheSizeTheFileHas) {
  const std::string original = patterned(100000);
  const std::uint64_t size = original.size();
  const struct {
    const char* name;
    std::vector<EditRun> runs;
  } cases[] = {
      {"a few bytes changed at the front", {{0, 0, "ID3!"}, {4, size - 4, ""}}},
      {"a chunk added at the end", {{0, size, ""}, {0, 0, std::string(3000, 'C')}}},
  };
  for (const auto& c : cases) {
    // The case is of use only while fitsInPlace accepts its edit, so that is asserted before the
    // edit is applied.
    std::string expected;
    ASSERT_TRUE(editOf(c.runs, original, expected).fitsInPlace(size)) << c.name;
    // A file of its own each: fusefat refuses to lengthen a file that it has cut.
    file_ = (folder_ / (std::string(c.name) + ".mp3")).string();
    applyRuns(c.runs, original, c.name);
  }
}

}  // namespace
