// Looks at a held file whose stamp moves again and again while it is read: each reads again only a
// bounded share of the audio read, whatever the file's length, and an overwrite of audio read
// already is still found, where a read takes it again as by the reads that follow where none does,
// also when a read made before the change takes its bytes while the look at it runs, and by the
// reader's last read once the looks spent their budget. A read waits out a writer's saves that
// leave no look time to see the file at rest, until its holder cancels.
#include "common/media-input/held_file.h"

extern "C" {
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/media-input/tests/paused_read.h"

namespace tessaro::media {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMebibyte = std::int64_t{1} << 20;
constexpr std::int64_t kHeader = 4096;
constexpr std::int64_t kPiece = 32768;
// What looks may read again beyond half of what was read: the start of the budget, one block a look
// past it, and the 64 bytes relied on.
constexpr std::int64_t kLookStart = 8 * kMebibyte;
constexpr std::int64_t kBlock = 65536;

std::uint8_t patternByte(std::int64_t i) { return static_cast<std::uint8_t>((i * 13) ^ (i >> 11)); }

class HeldFileLooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("held_file_looks_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A header and `audio` bytes of audio, held as a PCM reader holds it.
  std::shared_ptr<const HeldFile> held(std::int64_t audio, const files::CancelTest& cancelled = {}) {
    path_ = (folder_ / "long.wav").string();
    std::vector<char> bytes(static_cast<std::size_t>(kHeader + audio));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>(patternByte(static_cast<std::int64_t>(i)));
    }
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::shared_ptr<const HeldFile> file = HeldFile::open(path_, cancelled);
    if (file) {
      file->relyOn({{0, 64}});
      file->fingerprintReadsOf({kHeader, audio});
    }
    return file;
  }

  // Sets the file's modification time to `second` (of 1970), which moves its stamp.
  void touch(std::int64_t second) const {
    const timespec times[2] = {{second, 0}, {second, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }

  // Overwrites one byte, then puts the file's times back: only its status time moves.
  void overwriteKeepingTheDate(std::int64_t at) const {
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    std::fstream(path_, std::ios::binary | std::ios::in | std::ios::out)
        .seekp(at)
        .put(static_cast<char>(~patternByte(at)));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }

  // Reads [from, to) of the file in pieces, as a PCM reader does; the first code that was not a
  // whole piece (0 when all were), and where.
  static std::pair<int, std::int64_t> readPieces(const HeldFile& file, std::int64_t from, std::int64_t to,
                                                 std::int64_t touchEvery = 0, std::int64_t* touches = nullptr,
                                                 const HeldFileLooksTest* test = nullptr) {
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(kPiece));
    for (std::int64_t at = from; at < to; at += kPiece) {
      const int got = file.readAt(at, piece.data(), static_cast<int>(kPiece));
      if (got != kPiece) return {got, at};
      for (std::int64_t i = 0; i < kPiece; ++i) {
        if (piece[static_cast<std::size_t>(i)] != patternByte(at + i)) return {-1, at + i};
      }
      if (touchEvery > 0 && (at + kPiece - from) % touchEvery == 0) test->touch(1000000 + ++*touches);
    }
    return {0, to};
  }

  fs::path folder_;
  std::string path_;
};

// Touched after every 2 MiB read: the looks read again at most half of the audio read, and the
// start of their budget, whatever the file's length (each looking at all that was read would
// read it again many times over).
TEST_F(HeldFileLooksTest, ChangesOneAfterAnotherReadAgainAtMostHalfOfWhatWasRead) {
  for (const std::int64_t audio : {16 * kMebibyte, 64 * kMebibyte}) {
    const std::shared_ptr<const HeldFile> file = held(audio);
    ASSERT_TRUE(file);
    std::int64_t touches = 0;
    EXPECT_EQ(readPieces(*file, kHeader, kHeader + audio, 2 * kMebibyte, &touches, this).first, 0) << audio;
    EXPECT_EQ(file->change(), HeldFile::Change::none) << audio;
    EXPECT_GE(touches, audio / (2 * kMebibyte) - 1) << audio;
    const auto bound = static_cast<std::uint64_t>(audio / 2 + kLookStart + touches * (kBlock + 64));
    EXPECT_LE(file->bytesLookedAt(), bound) << audio << " read, " << touches << " changes";
  }
}

// 32 MiB of 64 read, then a byte overwritten with the date put back, beyond what the look at it can
// check (its budget is the start and half of what was read): found where a read takes that block
// again, and otherwise by the reads that follow, before the audio's end.
TEST_F(HeldFileLooksTest, AnOverwriteOfAudioReadAlreadyIsFoundWhereReadAgainOrByTheReadsThatFollow) {
  constexpr std::int64_t kAudio = 64 * kMebibyte;
  constexpr std::int64_t kRead = 32 * kMebibyte;
  for (const bool readAgain : {true, false}) {
    const std::shared_ptr<const HeldFile> file = held(kAudio);
    ASSERT_TRUE(file);
    ASSERT_EQ(readPieces(*file, kHeader, kHeader + kRead).first, 0);
    const std::int64_t overwritten = kHeader + (readAgain ? 28 : 30) * kMebibyte + 100;
    overwriteKeepingTheDate(overwritten);
    const auto [code, at] = readAgain ? readPieces(*file, overwritten - 100, overwritten + kPiece)
                                      : readPieces(*file, kHeader + kRead, kHeader + kAudio);
    EXPECT_EQ(code, kFileChanged) << readAgain << ": reads went on to " << at;
    EXPECT_EQ(file->change(), HeldFile::Change::altered) << readAgain;
    EXPECT_LE(file->bytesLookedAt(), static_cast<std::uint64_t>(kAudio / 2 + kLookStart + kBlock)) << readAgain;
  }
}

// Readers on many threads while the file is touched every 2 ms: every read gets the file's own
// bytes and none fails; once a byte of audio they all read is overwritten with the date put back,
// no read hands it out, and the file is altered.
TEST_F(HeldFileLooksTest, ReadersOnManyThreadsGetTheFilesBytesWhileItChangesAgainAndAgain) {
  constexpr std::int64_t kAudio = 4 * kMebibyte;
  const std::shared_ptr<const HeldFile> file = held(kAudio);
  ASSERT_TRUE(file);
  ASSERT_EQ(readPieces(*file, kHeader, kHeader + kAudio).first, 0);
  const std::int64_t overwritten = kHeader + kAudio / 2 + 77;
  // Reads of 4 KiB at random places, some across the byte that is overwritten later: the reads that
  // got wrong bytes, and those that failed.
  const auto readAtRandom = [&](int threads, std::atomic<int>& wrong, std::atomic<int>& failed) {
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t) {
      readers.emplace_back([&, t] {
        std::mt19937 random(static_cast<std::uint32_t>(t));
        std::vector<std::uint8_t> piece(4096);
        for (int i = 0; i < 1500; ++i) {
          const std::int64_t at = i % 8 == 0 ? overwritten - 1000 : kHeader + static_cast<std::int64_t>(random() % (kAudio - 4096));
          const int got = file->readAt(at, piece.data(), static_cast<int>(piece.size()));
          if (got < 0) {
            failed.fetch_add(1);
            continue;
          }
          for (int k = 0; k < got; ++k) {
            if (piece[static_cast<std::size_t>(k)] != patternByte(at + k)) {
              wrong.fetch_add(1);
              break;
            }
          }
        }
      });
    }
    for (std::thread& reader : readers) reader.join();
  };
  std::atomic<bool> touching{true};
  std::thread toucher([&] {
    for (std::int64_t second = 2000000; touching.load(); ++second) {
      touch(second);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  readAtRandom(8, wrong, failed);
  touching.store(false);
  toucher.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(file->change(), HeldFile::Change::none);

  overwriteKeepingTheDate(overwritten);
  readAtRandom(8, wrong, failed);
  EXPECT_EQ(wrong.load(), 0) << "reads handed out the overwritten byte";
  EXPECT_GT(failed.load(), 0);
  EXPECT_EQ(file->change(), HeldFile::Change::altered);
}

// A read that seeks into a block takes the block's skipped start from the file, then its own bytes:
// a block read in part before, or one none read yet. Paused there, the file is overwritten with its
// date put back, and another reader's look takes the new state; it checks what was taken of the
// block, which holds, or finds nothing of it taken yet. The paused read's bytes, read before the
// change, count as the new state's only where the file still holds them. Where the change altered
// them, that read or the check of what is owed once the reading is done fails, and the file is
// altered; where it changed audio not read yet, both the paused read and the next read the file's
// bytes on.
TEST_F(HeldFileLooksTest, BytesTakenAfterALookAtAChangeAreCheckedAgainstTheNewState) {
  constexpr std::int64_t kAudio = 4 * kMebibyte;
  constexpr std::int64_t kBlockStart = kHeader + 2 * kBlock;
  constexpr std::int64_t kSeek = kBlockStart + kPiece;
  struct Case {
    const char* name;
    std::int64_t overwritten;
    bool alters;
  };
  const Case cases[] = {
      {"a byte of the paused read's", kSeek + 100, true},
      {"a byte of audio not read yet", kHeader + 20 * kBlock + 5, false},
  };
  for (const bool partRead : {true, false}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + (partRead ? ", the block read in part" : ", the block not read");
      const std::shared_ptr<const HeldFile> file = held(kAudio);
      ASSERT_TRUE(file);
      std::vector<std::uint8_t> piece(4096), again(4096), other(4096);
      if (partRead) ASSERT_EQ(file->readAt(kBlockStart, piece.data(), 4096), 4096) << name;
      int otherRead = 0;
      testing::pauseReadAt(partRead ? kBlockStart + 4096 : kBlockStart, [&] {
        overwriteKeepingTheDate(c.overwritten);
        std::thread([&] { otherRead = file->readAt(kHeader + 8 * kBlock, other.data(), 4096); }).join();
      });
      const int paused = file->readAt(kSeek, piece.data(), 4096);
      EXPECT_EQ(otherRead, 4096) << name << ": the look at the change";
      if (c.alters) {
        EXPECT_TRUE(paused == kFileChanged || !file->checkOwed())
            << name << ": read " << paused << " bytes of the state before, and the check found nothing";
        EXPECT_EQ(file->change(), HeldFile::Change::altered) << name;
        continue;
      }
      ASSERT_EQ(paused, 4096) << name;
      ASSERT_EQ(file->readAt(kSeek, again.data(), 4096), 4096) << name;
      for (std::int64_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(piece[static_cast<std::size_t>(i)], patternByte(kSeek + i)) << name << " at " << i;
        ASSERT_EQ(again[static_cast<std::size_t>(i)], patternByte(kSeek + i)) << name << " at " << i;
      }
      EXPECT_TRUE(file->checkOwed()) << name;
      EXPECT_EQ(file->change(), HeldFile::Change::none) << name;
    }
  }
}

// A writer that changes the bytes its readers rely on during each look at a change, after the look
// checked them, and puts them back before the next look checks them: no look sees the state it
// would take whole, so none is taken, and the read fails instead of reading on in that state.
TEST_F(HeldFileLooksTest, AChangeDuringEveryLookIsNoStateTaken) {
  constexpr std::int64_t kAudio = 4 * kMebibyte;
  constexpr std::int64_t kRelied = 10;
  const std::shared_ptr<const HeldFile> file = held(kAudio);
  ASSERT_TRUE(file);
  std::vector<std::uint8_t> piece(4096);
  ASSERT_EQ(file->readAt(kHeader, piece.data(), 4096), 4096);
  touch(3000000);
  const auto put = [&](std::uint8_t value) {
    std::fstream(path_, std::ios::binary | std::ios::in | std::ios::out).seekp(kRelied).put(static_cast<char>(value));
  };
  // A look reads the bytes relied on, then the start of the block read above.
  int looks = 0;
  std::function<void()> restore;
  std::function<void()> alter = [&] {
    ++looks;
    put(static_cast<std::uint8_t>(~patternByte(kRelied)));
    testing::pauseReadAt(0, restore);
  };
  restore = [&] {
    put(patternByte(kRelied));
    testing::pauseReadAt(kHeader, alter);
  };
  testing::pauseReadAt(0, restore);
  const int got = file->readAt(kHeader + 8 * kBlock, piece.data(), 4096);
  testing::pauseReadAt(-1, {});
  EXPECT_GT(looks, 1);
  EXPECT_EQ(got, kFileChanged) << "after " << looks << " looks";
  EXPECT_EQ(file->change(), HeldFile::Change::altered);
}

// A read of audio not read yet that the writer overwrites before each try reads it, and again while
// that try's look runs: every try reads the bytes of a state between two looks. The read hands out
// the bytes of a state a look took, or fails; never those of the state between.
TEST_F(HeldFileLooksTest, AReadChangedAcrossEveryTryHandsOutNoBytesOfAStateNotTaken) {
  constexpr std::int64_t kAudio = 4 * kMebibyte;
  constexpr std::int64_t kAt = kHeader + 8 * kBlock;
  const std::shared_ptr<const HeldFile> file = held(kAudio);
  ASSERT_TRUE(file);
  const auto overwrite = [&](std::uint8_t value) {
    const std::vector<char> bytes(4096, static_cast<char>(value));
    std::fstream(path_, std::ios::binary | std::ios::in | std::ios::out).seekp(kAt).write(bytes.data(), 4096);
  };
  // A try reads at kAt; its look reads the bytes relied on first.
  int tries = 0;
  std::function<void()> between;
  std::function<void()> taken = [&] {
    overwrite(0xB2);
    testing::pauseReadAt(kAt, between);
  };
  between = [&] {
    ++tries;
    overwrite(0xA1);
    testing::pauseReadAt(0, taken);
  };
  testing::pauseReadAt(kAt, between);
  std::vector<std::uint8_t> piece(4096);
  const int got = file->readAt(kAt, piece.data(), 4096);
  testing::pauseReadAt(-1, {});
  EXPECT_GT(tries, 1);
  if (got != kFileChanged) {
    ASSERT_EQ(got, 4096);
    EXPECT_EQ(piece.front(), 0xB2) << "the bytes of the state between two looks, after " << tries << " tries";
  }
}

// A tag editor that saves the file in place again and again, writing without rest for a while,
// while a reader on a busy machine reads on: another write comes before each of the reader's reads
// (its reads of the audio and those of each look), so that no look fits between two writes until the
// saves end. While the saves leave the audio as it was, the read waits them out and hands out the
// file's own audio, and the file reads on; where they rewrite audio read already, the read fails.
TEST_F(HeldFileLooksTest, AReadWaitsOutATagEditorsSavesInPlaceAndFailsWhereTheyRewriteTheAudio) {
  constexpr std::int64_t kAudio = 4 * kMebibyte;
  constexpr int kWrites = 5000;
  struct Case {
    const char* name;
    bool rewritesAudio;
  };
  for (const Case& c : {Case{"tag only", false}, Case{"audio rewritten", true}}) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<const HeldFile> file = held(kAudio);
    ASSERT_TRUE(file);
    ASSERT_EQ(readPieces(*file, kHeader, kHeader + kPiece).first, 0);
    const int descriptor = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    // One write of the tag (beside the 64 bytes relied on), or of a byte of audio read, and the
    // file's times moved on, as a save's writes move them; false once the saves are done.
    std::atomic<int> left{kWrites};
    const auto write = [&] {
      const int number = left.fetch_sub(1);
      if (number <= 0) return false;
      const std::int64_t at = c.rewritesAudio && number == kWrites ? kHeader + 100 : 64 + number % (kHeader - 64);
      const auto value = static_cast<std::uint8_t>(at == kHeader + 100 ? ~patternByte(at) : number);
      EXPECT_EQ(::pwrite(descriptor, &value, 1, at), 1);
      const timespec times[2] = {{4000000 + number, 0}, {4000000 + number, 0}};
      EXPECT_EQ(::futimens(descriptor, times), 0);
      return true;
    };
    std::thread editor([&] {
      while (write()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    testing::beforeEveryRead([&] { write(); });
    const auto [code, at] = readPieces(*file, kHeader + kMebibyte, kHeader + kMebibyte + 4 * kPiece);
    testing::beforeEveryRead({});
    left.store(0);
    editor.join();
    ::close(descriptor);
    if (c.rewritesAudio) {
      EXPECT_EQ(code, kFileChanged) << "reads went on to " << at;
      EXPECT_EQ(file->change(), HeldFile::Change::altered);
    } else {
      EXPECT_EQ(code, 0) << "at " << at;
      EXPECT_EQ(file->change(), HeldFile::Change::none);
      EXPECT_EQ(readPieces(*file, kHeader, kHeader + 2 * kMebibyte).first, 0);
    }
  }
}

// The same saves, which go on until the read ends: the cancel of the file's holder (an export's,
// an engine closing) ends the read at once, with its own code, and leaves the file as it was. Reads
// that waited on for the saves' end would take the longest change, half a minute.
TEST_F(HeldFileLooksTest, TheHoldersCancelEndsAReadThatWaitsOutSavesInPlace) {
  constexpr std::int64_t kAudio = 4 * kMebibyte;
  std::atomic<bool> cancelled{false};
  const std::shared_ptr<const HeldFile> file = held(kAudio, [&] { return cancelled.load(); });
  ASSERT_TRUE(file);
  ASSERT_EQ(readPieces(*file, kHeader, kHeader + kPiece).first, 0);
  const int descriptor = ::open(path_.c_str(), O_WRONLY);
  ASSERT_GE(descriptor, 0);
  std::atomic<bool> saving{true};
  std::atomic<int> writes{0};
  const auto write = [&] {
    if (!saving.load()) return;
    const int number = ++writes;
    const auto value = static_cast<std::uint8_t>(number);
    EXPECT_EQ(::pwrite(descriptor, &value, 1, 64 + number % (kHeader - 64)), 1);
    const timespec times[2] = {{5000000 + number, 0}, {5000000 + number, 0}};
    EXPECT_EQ(::futimens(descriptor, times), 0);
  };
  std::thread editor([&] {
    while (saving.load()) {
      write();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  testing::beforeEveryRead(write);
  auto read = std::async(std::launch::async, [&] {
    return readPieces(*file, kHeader + kMebibyte, kHeader + kMebibyte + 4 * kPiece).first;
  });
  // Well past the read's first tries, on all but a crawling machine.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  cancelled.store(true);
  const bool ended = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  saving.store(false);
  editor.join();
  const int code = read.get();
  testing::beforeEveryRead({});
  ::close(descriptor);
  EXPECT_TRUE(ended) << "the read went on for 10 s after the cancel";
  EXPECT_EQ(code, AVERROR(ECANCELED));
  EXPECT_EQ(file->change(), HeldFile::Change::none);
  EXPECT_EQ(readPieces(*file, kHeader, kHeader + 2 * kMebibyte).first, 0);
}

// A change that no look can take yet, the file changed again while each look reads it, is still a
// change since the opening: a reader whose read failed meanwhile looks at the file again.
TEST_F(HeldFileLooksTest, AChangeNoLookCouldTakeYetIsAChangeSinceTheOpening) {
  const std::shared_ptr<const HeldFile> file = held(4 * kMebibyte);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->changedSinceOpened());
  std::int64_t second = 5000000;
  touch(second);
  testing::beforeEveryRead([&] { touch(++second); });
  const bool changed = file->changedSinceOpened();
  testing::beforeEveryRead({});
  EXPECT_EQ(file->change(), HeldFile::Change::none) << "the bytes relied on are as they were";
  EXPECT_TRUE(changed);
}

// A cut into audio not read yet leaves the bytes relied on and the audio read as they were, but a
// reader would take the file's new end for the audio's: the reads fail. A file that grows past its
// audio is read on.
TEST_F(HeldFileLooksTest, ACutIntoAudioNotReadYetFailsTheReadsWhereGrowthReadsOn) {
  constexpr std::int64_t kAudio = 4 * kMebibyte;
  struct Case {
    const char* name;
    std::int64_t size;
    bool cut;
  };
  const Case cases[] = {
      {"cut halfway", kHeader + kAudio / 2, true},
      {"cut by a byte", kHeader + kAudio - 1, true},
      {"grown", kHeader + kAudio + kMebibyte, false},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<const HeldFile> file = held(kAudio);
    ASSERT_TRUE(file);
    ASSERT_EQ(readPieces(*file, kHeader, kHeader + kAudio / 4).first, 0) << c.name;
    fs::resize_file(path_, static_cast<std::uintmax_t>(c.size));
    std::vector<std::uint8_t> piece(4096);
    const int within = file->readAt(kHeader + kAudio / 4, piece.data(), 4096);
    const int atTheEnd = file->readAt(kHeader + kAudio - 4096, piece.data(), 4096);
    if (c.cut) {
      EXPECT_EQ(within, kFileChanged) << c.name;
      EXPECT_EQ(atTheEnd, kFileChanged) << c.name;
      EXPECT_EQ(file->change(), HeldFile::Change::altered) << c.name;
    } else {
      EXPECT_EQ(within, 4096) << c.name;
      EXPECT_EQ(atTheEnd, 4096) << c.name;
      EXPECT_EQ(file->change(), HeldFile::Change::none) << c.name;
    }
  }
}

// The other order: the look at the change pauses as it checks that block's start, and the read
// made before the change takes its bytes into the block meanwhile. The look checks them too, so
// the overwrite of one of them is found.
TEST_F(HeldFileLooksTest, ALookCheckingABlockAsAnEarlierReadTakesMoreOfItChecksThoseBytesToo) {
  constexpr std::int64_t kAudio = 4 * kMebibyte;
  constexpr std::int64_t kBlockStart = kHeader + 2 * kBlock;
  constexpr std::int64_t kSeek = kBlockStart + kPiece;
  const std::shared_ptr<const HeldFile> file = held(kAudio);
  ASSERT_TRUE(file);
  std::vector<std::uint8_t> piece(4096), other(4096);
  ASSERT_EQ(file->readAt(kBlockStart, piece.data(), 4096), 4096);
  std::promise<void> lookPaused, readDone;
  std::shared_future<void> readDoneSeen = readDone.get_future().share();
  int otherRead = 0;
  std::thread looker;
  testing::pauseReadAt(kBlockStart + 4096, [&] {
    overwriteKeepingTheDate(kSeek + 100);
    // The look's check of the block's start reads it from the file.
    testing::pauseReadAt(kBlockStart, [&] {
      lookPaused.set_value();
      readDoneSeen.wait();
    });
    looker = std::thread([&] { otherRead = file->readAt(kHeader + 8 * kBlock, other.data(), 4096); });
    lookPaused.get_future().wait();
  });
  const int paused = file->readAt(kSeek, piece.data(), 4096);
  readDone.set_value();
  looker.join();
  const int next = file->readAt(kSeek, piece.data(), 4096);
  EXPECT_TRUE(paused == kFileChanged || next == kFileChanged)
      << "read " << paused << " bytes, then " << next << " of the changed state";
  EXPECT_TRUE(otherRead == 4096 || otherRead == kFileChanged) << otherRead;
  EXPECT_EQ(file->change(), HeldFile::Change::altered);
}

// Touched after every 2 MiB read, so that the looks spend their budget, and in one round a byte
// of audio read early overwritten in place halfway: the looks may leave it unchecked to the end,
// but the check once the reading is done checks all that is owed, whatever the budget, and fails
// (reads fail from then on); untouched by the overwrite it holds. That check reads what was read
// once more at most, and another after it, with no change since, reads nothing again.
TEST_F(HeldFileLooksTest, TheCheckOfWhatTheLooksLeftOwedChecksItOnceWhateverTheBudget) {
  constexpr std::int64_t kAudio = 64 * kMebibyte;
  constexpr std::int64_t kOverwritten = kHeader + kMebibyte + 100;
  for (const bool overwrite : {false, true}) {
    const std::shared_ptr<const HeldFile> file = held(kAudio);
    ASSERT_TRUE(file);
    std::int64_t touches = 0;
    ASSERT_EQ(readPieces(*file, kHeader, kHeader + kAudio / 2, 2 * kMebibyte, &touches, this).first, 0);
    if (overwrite) {
      std::fstream(path_, std::ios::binary | std::ios::in | std::ios::out)
          .seekp(kOverwritten)
          .put(static_cast<char>(~patternByte(kOverwritten)));
    }
    const int further = readPieces(*file, kHeader + kAudio / 2, kHeader + kAudio, 2 * kMebibyte, &touches, this).first;
    ASSERT_TRUE(further == 0 || (overwrite && further == kFileChanged)) << further;
    const std::uint64_t lookedBefore = file->bytesLookedAt();
    std::uint8_t byte = 0;
    EXPECT_EQ(file->checkOwed(), !overwrite);
    EXPECT_EQ(file->readAt(kHeader + kAudio - 1, &byte, 1), overwrite ? kFileChanged : 1) << overwrite;
    EXPECT_EQ(file->change(), overwrite ? HeldFile::Change::altered : HeldFile::Change::none) << overwrite;
    EXPECT_LE(file->bytesLookedAt() - lookedBefore, static_cast<std::uint64_t>(kAudio + kBlock)) << overwrite;
    const auto bound = static_cast<std::uint64_t>(kAudio / 2 + kLookStart + touches * (kBlock + 64) + kAudio + kBlock);
    EXPECT_LE(file->bytesLookedAt(), bound) << overwrite << ": " << touches << " changes";
    if (overwrite) continue;
    // Nothing changed since: another check, and a read, read nothing again.
    const std::uint64_t checked = file->bytesLookedAt();
    EXPECT_TRUE(file->checkOwed());
    EXPECT_EQ(file->readAt(kHeader, &byte, 1), 1);
    EXPECT_EQ(file->bytesLookedAt(), checked);
  }
}

}  // namespace
}  // namespace tessaro::media
