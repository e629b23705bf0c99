#include "common/media-input/media_input.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/file-replacement/in_place_mark.h"
#include "common/file-replacement/rewrite_journal.h"
#include "common/file-replacement/rewrite_progress.h"
#include "common/file-replacement/stalled_rewrite.h"
#include "common/media-input/held_file.h"
#include "common/media-input/media_input_error.h"
#include "platform/os/descriptors/file_lock.h"

namespace tessaro::media {
namespace {

namespace fs = std::filesystem;

class BufferSource : public ByteSource {
 public:
  explicit BufferSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int read(std::uint8_t* buffer, int size) override {
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), bytes_.size() - position_);
    if (count == 0) return AVERROR_EOF;
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<int>(count);
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const auto size = static_cast<std::int64_t>(bytes_.size());
    std::int64_t target;
    switch (whence) {
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = static_cast<std::int64_t>(position_) + offset; break;
      case SEEK_END: target = size + offset; break;
      case AVSEEK_SIZE: return size;
      default: return -1;
    }
    if (target < 0 || target > size) return -1;
    position_ = static_cast<std::size_t>(target);
    return target;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

class MediaInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("media_input_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    mp3_ = (folder_ / "tone.mp3").string();
    avi_ = (folder_ / "tone.avi").string();
    generate("-c:a libmp3lame", mp3_);
    generate("-c:a pcm_s16le", avi_);
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  static void generate(const std::string& codec, const std::string& path) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 " +
                                codec + " '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  static std::string write(const std::string& name, const std::string& content) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  static std::vector<std::uint8_t> bytesOf(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
  }

  static void expectRefused(const std::string& path) {
    try {
      MediaInput::openPath(path);
      ADD_FAILURE() << "opened " << path;
    } catch (const MediaInputError& error) {
      EXPECT_EQ(error.stage(), MediaInputError::Stage::Open) << path;
    }
  }

  static inline fs::path folder_;
  static inline std::string mp3_;
  static inline std::string avi_;
};

TEST_F(MediaInputTest, OpensAudioFromPathsAndByteSources) {
  MediaInput fromPath = MediaInput::openPath(mp3_);
  EXPECT_STREQ(fromPath.context()->iformat->name, "mp3");
  ASSERT_GE(avformat_find_stream_info(fromPath.context(), nullptr), 0);
  EXPECT_GE(av_find_best_stream(fromPath.context(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0), 0);

  MediaInput fromBytes = MediaInput::openSource(std::make_unique<BufferSource>(bytesOf(mp3_)));
  EXPECT_STREQ(fromBytes.context()->iformat->name, "mp3");
  ASSERT_GE(avformat_find_stream_info(fromBytes.context(), nullptr), 0);
}

// Sun AU (".snd") is one of the audio containers read, by path and as bytes.
TEST_F(MediaInputTest, OpensSunAuFilesFromPathsAndByteSources) {
  const std::string snd = (folder_ / "tone.snd").string();
  generate("-f au", snd);
  MediaInput fromPath = MediaInput::openPath(snd);
  EXPECT_STREQ(fromPath.context()->iformat->name, "au");
  ASSERT_GE(avformat_find_stream_info(fromPath.context(), nullptr), 0);
  EXPECT_GE(av_find_best_stream(fromPath.context(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0), 0);

  MediaInput fromBytes = MediaInput::openSource(std::make_unique<BufferSource>(bytesOf(snd)));
  EXPECT_STREQ(fromBytes.context()->iformat->name, "au");
  ASSERT_GE(avformat_find_stream_info(fromBytes.context(), nullptr), 0);
}

TEST_F(MediaInputTest, ProtocolNamesInPathsAreNeverInterpreted) {
  expectRefused("concat:" + mp3_ + "|" + mp3_);
  expectRefused("subfile,,start,0,end,0,,:" + mp3_);
  expectRefused("http://127.0.0.1:9/tone.mp3");
  expectRefused("pipe:0");
  EXPECT_THROW(MediaInput::openPath(mp3_ + std::string("\0x", 2)), std::system_error);
}

TEST_F(MediaInputTest, FifosAndDevicesAreRefusedWithoutWaiting) {
  const std::string fifo = (folder_ / "named.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    auto opening = std::async(std::launch::async, [path] { expectRefused(path); });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A blocked open returns once a writer comes, so that the test ends with its failure.
      ADD_FAILURE() << "the open of " << path << " waited";
      ::close(::open(fifo.c_str(), O_RDWR));
    }
    opening.get();
  }
  expectRefused(folder_.string());
}

// A path that turns from a file into a FIFO between the regular-file check and the open must not
// make the open wait: FFmpeg reads the descriptor that was checked.
TEST_F(MediaInputTest, APathSwappedBetweenAFileAndAFifoNeverMakesTheOpenWait) {
  const fs::path fifo = folder_ / "swapped.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = folder_ / "swapped.mp3";
  const fs::path next = folder_ / "swapped.next";
  fs::create_symlink(mp3_, link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (bool toFifo = true; !stop.load(); toFifo = !toFifo) {
      fs::create_symlink(toFifo ? fifo : fs::path(mp3_), next);
      fs::rename(next, link);
    }
  });
  std::atomic<int> opened{0};
  std::atomic<int> refused{0};
  // Until both sides were met often enough (the swapping thread may pause on a busy machine).
  auto opening = std::async(std::launch::async, [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((opened < 50 || refused < 50) && std::chrono::steady_clock::now() < until) {
      try {
        MediaInput input = MediaInput::openPath(link.string());
        EXPECT_STREQ(input.context()->iformat->name, "mp3");
        ++opened;
      } catch (const MediaInputError& error) {
        EXPECT_EQ(error.stage(), MediaInputError::Stage::Open);
        ++refused;
      }
    }
  });
  if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "an open waited on the FIFO";
    // A writer that comes and goes lets the waiting open (and its reads) end.
    while (opening.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    }
  }
  stop = true;
  swapper.join();
  opening.get();
  EXPECT_GT(opened.load(), 0);
  EXPECT_GT(refused.load(), 0);
}

// A rewrite in place that a kill stopped part way (a new WAV written over a longer old one) is
// finished before the open reads the file: the open reads the new file.
TEST_F(MediaInputTest, AnOpenByPathFinishesARewriteThatAKillStopped) {
  const std::string path = (folder_ / "rewritten.wav").string();
  const std::string newer = (folder_ / "newer.wav").string();
  generate("-c:a pcm_s24le", path);
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=880:duration=0.5 -c:a pcm_s16le '" +
                              newer + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto contentOf = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string expected = contentOf(newer);
  {
    // What a writer killed once it sealed its journal leaves: a descriptor that takes no writes fails
    // the rewrite right after the seal.
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    files::RewriteJournal journal(file);
    journal.add(0, std::as_bytes(std::span(expected.data(), expected.size())));
    EXPECT_THROW(journal.apply(expected.size()), std::system_error);
    ::close(file);
  }
  // Torn at a page, as a kill tears a write; the old file's audio is longer than the new.
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).write(expected.data(), 8 * 4096);
  ASSERT_NE(contentOf(path), expected);
  MediaInput input = MediaInput::openPath(path);
  EXPECT_TRUE(contentOf(path) == expected);
  ASSERT_EQ(avformat_find_stream_info(input.context(), nullptr), 0);
  EXPECT_EQ(input.context()->streams[0]->codecpar->sample_rate, 44100);
  EXPECT_EQ(input.context()->streams[0]->codecpar->codec_id, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(input.context()->duration, AV_TIME_BASE / 2);
}

// Another open holds the file's lock and rewrites it in place under the in-place mark, as the next
// open that writes a killed writer's journal into the file does, its writes slow as on a slow stick,
// for longer than the patience an open gives the file's lock: the opens by path (MediaInput::openPath,
// HeldFile::open), whose reads take no lock, wait for it however long it takes and read the new file.
TEST_F(MediaInputTest, AnOpenByPathWaitsForARewriteInPlaceHoweverLongItTakes) {
  const std::string path = (folder_ / "slowly-rewritten.wav").string();
  const std::string newer = (folder_ / "slowly-newer.wav").string();
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=880:duration=0.5 -c:a pcm_s16le '" +
                              newer + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(newer, std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  constexpr std::size_t kPage = 4096;
  constexpr auto kSlowWrite = std::chrono::milliseconds(250);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "HeldFile::open" : "MediaInput::openPath");
    generate("-c:a pcm_s24le", path);
    const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    platform::os::lockExclusively(file);
    std::atomic<bool> rewritten{false};
    std::thread writer([&] {
      files::RewriteJournal journal(file);
      const files::InPlaceMark mark(file);
      for (std::size_t at = 0; at < expected.size(); at += kPage) {
        std::this_thread::sleep_for(kSlowWrite);
        ASSERT_GT(::pwrite(file, expected.data() + at, std::min(kPage, expected.size() - at), static_cast<off_t>(at)), 0);
      }
      ASSERT_EQ(::ftruncate(file, static_cast<off_t>(expected.size())), 0);
      rewritten = true;
    });
    std::this_thread::sleep_for(kSlowWrite / 2);
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    if (held) {
      const std::shared_ptr<const HeldFile> opened = HeldFile::open(path);
      waited = std::chrono::steady_clock::now() - started;
      ASSERT_NE(opened, nullptr);
      EXPECT_TRUE(rewritten.load()) << "opened while the file was half rewritten";
      EXPECT_EQ(opened->size(), expected.size());
      std::string bytes(expected.size(), '\0');
      EXPECT_EQ(opened->readUpTo(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), expected.size());
      EXPECT_TRUE(bytes == expected);
    } else {
      MediaInput input = MediaInput::openPath(path);
      waited = std::chrono::steady_clock::now() - started;
      EXPECT_TRUE(rewritten.load()) << "opened while the file was half rewritten";
      ASSERT_EQ(avformat_find_stream_info(input.context(), nullptr), 0);
      EXPECT_EQ(input.context()->streams[0]->codecpar->codec_id, AV_CODEC_ID_PCM_S16LE);
      EXPECT_EQ(input.context()->duration, AV_TIME_BASE / 2);
    }
    writer.join();
    ::close(file);
    EXPECT_GT(waited, std::chrono::seconds(2)) << "the rewrite took " << expected.size() / kPage << " slow writes";
  }
}

// Another open holds the file as a writer of ours holds it while it rewrites it in place (its lock,
// the in-place mark, its journal beside it, locked as a living writer's): an open by path waits for
// it while it shows progress, here writes of a page 700 ms apart for longer than the patience with a
// rewrite that shows none, and reads the new file; a cancel ends the wait at once, the file unread;
// and once the rewrite shows no progress, the open fails naming the file.
TEST_F(MediaInputTest, AnOpenByPathWaitsForARewriteInPlaceWhileItShowsProgressAndEndsAtACancel) {
  using Clock = std::chrono::steady_clock;
  const std::string path = (folder_ / "held.wav").string();
  generate("-c:a pcm_s16le", path);
  const std::vector<std::uint8_t> expected = bytesOf(path);
  const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  platform::os::lockExclusively(file);
  const fs::path journalPath = folder_ / ".held.wav.rewrite-journal";
  const int journal = ::open(journalPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(journal, 0);
  platform::os::lockExclusively(journal);
  std::optional<files::InPlaceMark> mark(file);

  std::atomic<bool> cancel{false};
  const auto cancelled = [&cancel] { return cancel.load(); };
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "HeldFile::open" : "MediaInput::openPath");
    cancel = false;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      cancel = true;
    });
    const auto started = Clock::now();
    try {
      if (held) {
        errno = 0;
        EXPECT_EQ(HeldFile::open(path, cancelled), nullptr);
        EXPECT_EQ(errno, ECANCELED);
      } else {
        MediaInput::openPath(path, {}, cancelled);
        ADD_FAILURE() << "opened while the file was held";
      }
    } catch (const MediaInputError& error) {
      EXPECT_EQ(error.code(), AVERROR(ECANCELED));
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    const auto waited = Clock::now() - started;
    canceller.join();
    EXPECT_GT(waited, std::chrono::milliseconds(1400));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
  }

  // Writes the same bytes again, a page at a time, each moving the file's times.
  std::atomic<bool> rewritten{false};
  std::thread writer([&] {
    constexpr std::size_t kPage = 4096;
    const auto until = Clock::now() + files::RewriteProgress::kPatience + std::chrono::seconds(3);
    for (std::size_t at = 0; Clock::now() < until; at = (at + kPage) % expected.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      ASSERT_GT(::pwrite(file, expected.data() + at, std::min(kPage, expected.size() - at), static_cast<off_t>(at)), 0);
    }
    rewritten = true;
    mark.reset();
    ::unlink(journalPath.c_str());
    ::close(journal);
    platform::os::unlock(file);
  });
  const auto started = Clock::now();
  std::shared_ptr<const HeldFile> opened;
  try {
    opened = HeldFile::open(path);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  const auto waited = Clock::now() - started;
  writer.join();
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(rewritten.load()) << "opened while the file was being rewritten";
  EXPECT_GT(waited, files::RewriteProgress::kPatience + std::chrono::seconds(2));
  std::vector<std::uint8_t> bytes(expected.size());
  EXPECT_EQ(opened->readUpTo(0, bytes.data(), bytes.size()), expected.size());
  EXPECT_EQ(bytes, expected);

  // The same hold, with nothing written.
  platform::os::lockExclusively(file);
  const int stalledJournal = ::open(journalPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(stalledJournal, 0);
  platform::os::lockExclusively(stalledJournal);
  mark.emplace(file);
  const auto stalledFrom = Clock::now();
  try {
    HeldFile::open(path);
    ADD_FAILURE() << "opened while the file was held";
  } catch (const files::StalledRewrite& stalled) {
    EXPECT_STREQ(stalled.what(),
                 (path + " is being rewritten in place by another program that has shown no progress for 10 s").c_str());
  }
  const auto stalledFor = Clock::now() - stalledFrom;
  EXPECT_GE(stalledFor, files::RewriteProgress::kPatience);
  EXPECT_LT(stalledFor, files::RewriteProgress::kPatience + std::chrono::seconds(5));
  mark.reset();
  ::unlink(journalPath.c_str());
  ::close(stalledJournal);
  ::close(file);
}

// A 1 KB WAV whose INFO list claims an entry of 1.8 GB: FFmpeg would allocate and clear the claimed
// size before it finds the file ends.
TEST_F(MediaInputTest, AnEntryClaimingGigabytesCostsNoMemory) {
  auto le32 = [](std::uint32_t value) {
    return std::string{char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
  };
  std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(22050) + le32(44100) +
                    std::string("\x02\x00\x10\x00", 4);
  std::string list = "LIST" + le32(0x8000001A) + "INFO" + "ISFT" + le32(1846092810) + "Lavf59.27.100";
  std::string data = "data" + le32(64) + std::string(64, '\0');
  std::string body = "WAVE" + fmt + list + data;
  const std::string path = write("claims.wav", "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  try {
    MediaInput::openPath(path);
  } catch (const MediaInputError&) {
    // Refusing the file is as good as reading what it holds.
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes of peak memory added";
}

TEST_F(MediaInputTest, PlaylistsDisguisedAsAudioNeverOpen) {
  const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + mp3_ +
                          "\n#EXTINF:1,\nhttp://127.0.0.1:9/x.mp3\n#EXT-X-ENDLIST\n";
  const std::string concat = "ffconcat version 1.0\nfile '" + mp3_ + "'\n";
  for (const auto& [name, content] : {std::pair{"playlist.mp3", hls}, std::pair{"script.flac", concat}}) {
    const std::string path = write(name, content);
    expectRefused(path);
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    EXPECT_THROW(MediaInput::openSource(std::make_unique<BufferSource>(bytes)), MediaInputError) << name;
  }
}

TEST_F(MediaInputTest, NestedOpensAreRefused) {
  MediaInput input = MediaInput::openPath(mp3_);
  AVIOContext* nested = nullptr;
  const std::string url = "file:" + mp3_;
  EXPECT_LT(input.context()->io_open(input.context(), &nested, url.c_str(), AVIO_FLAG_READ, nullptr), 0);
  EXPECT_EQ(nested, nullptr);
}

TEST_F(MediaInputTest, VideoContainersOpenOnlyWhenAsked) {
  expectRefused(avi_);
  MediaInputOptions withVideo;
  withVideo.demuxers = DemuxerSet::AudioAndVideo;
  MediaInput input = MediaInput::openPath(avi_, withVideo);
  EXPECT_STREQ(input.context()->iformat->name, "avi");
}

TEST_F(MediaInputTest, ForcedFormatsMustStillBeAllowed) {
  MediaInputOptions forced;
  forced.format = av_find_input_format("hls");
  ASSERT_NE(forced.format, nullptr);
  const std::string path = write("forced.m3u8", "#EXTM3U\n#EXTINF:1,\n" + mp3_ + "\n");
  EXPECT_THROW(MediaInput::openPath(path, forced), MediaInputError);
}

// Runs the change, then puts the file's access and modification times back as a gain tool or a
// tagger does when it keeps the file's date: its size and modification time are as before, and
// only its status time moved.
template <typename Change>
void keepingTheDate(const std::string& path, Change&& change) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  change();
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec);
}

// Reads a held input's packets to their end: the FFmpeg code that ended them (AVERROR_EOF at the
// end of the data) and the packet bytes read.
std::pair<int, std::int64_t> readAllPackets(MediaInput& input) {
  AVPacket* packet = av_packet_alloc();
  std::int64_t bytes = 0;
  int code = 0;
  while ((code = av_read_frame(input.context(), packet)) >= 0) {
    bytes += packet->size;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (input.context()->pb->error < 0) code = input.context()->pb->error;
  return {code, bytes};
}

// A tag editor that renames a new file into place leaves the held file's bytes as they were, and so
// does a change of the file's status (its mode, an attribute, a name). A write beside the bytes that
// its readers rely on is read as the file now is; one into them, or a cut, makes every later read
// fail, never mixing bytes.
TEST_F(MediaInputTest, AHeldFileReadsWhatWasOpenedOrFailsOnceItChanges) {
  const std::vector<std::uint8_t> original = bytesOf(mp3_);
  // The readers rely on the audio from byte 1000 on; the bytes before it are header and tag.
  constexpr std::int64_t kReliedFrom = 1000;
  constexpr std::int64_t kBeside = 100;
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
    int endCode;
    bool writtenBeside = false;
    // The path leads to another file than the held one afterwards.
    bool pathLeadsElsewhere = false;
  };
  const Case cases[] = {
      {"renamed over", [](const std::string& path) {
         const std::string other = path + ".new";
         std::ofstream(other, std::ios::binary) << std::string(4096, 'x');
         fs::rename(other, path);
       }, AVERROR_EOF, false, true},
      {"mode changed", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }, AVERROR_EOF},
      {"attribute set", [](const std::string& path) {
         ASSERT_TRUE(::setxattr(path.c_str(), "user.sync", "1", 1, 0) == 0 || errno == ENOTSUP) << errno;
       }, AVERROR_EOF},
      {"linked", [](const std::string& path) { fs::create_hard_link(path, path + ".link"); }, AVERROR_EOF},
      {"renamed within its folder", [](const std::string& path) { fs::rename(path, path + ".moved"); }, AVERROR_EOF},
      {"written beside", [](const std::string& path) {
         std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).seekp(kBeside) << "xxxx";
       }, AVERROR_EOF, true},
      {"written in place", [](const std::string& path) {
         std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).seekp(2000) << "xxxx";
       }, kFileChanged},
      {"written beside, its date put back", [](const std::string& path) {
         keepingTheDate(path, [&] {
           std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).seekp(kBeside) << "xxxx";
         });
       }, AVERROR_EOF, true},
      {"written in place, its date put back", [](const std::string& path) {
         keepingTheDate(path, [&] {
           std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).seekp(2000) << "xxxx";
         });
       }, kFileChanged},
      {"cut", [](const std::string& path) { fs::resize_file(path, 3000); }, kFileChanged},
      {"grown", [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "x"; },
       AVERROR_EOF},
  };
  for (const Case& c : cases) {
    const std::string path = (folder_ / "held.mp3").string();
    for (const std::string& leftover : {path, path + ".link", path + ".moved"}) fs::remove(leftover);
    fs::copy_file(mp3_, path);
    const std::shared_ptr<const HeldFile> file = HeldFile::open(path);
    ASSERT_TRUE(file) << c.name;
    file->relyOn({{kReliedFrom, static_cast<std::int64_t>(original.size()) - kReliedFrom}});
    // A small buffer, so that the packets are read after the change.
    MediaInputOptions options;
    options.ioBufferSize = 4096;
    options.formatOptions = {{"analyzeduration", "0"}};
    MediaInput input = MediaInput::openHeld(file, options);
    ASSERT_GE(avformat_find_stream_info(input.context(), nullptr), 0) << c.name;
    c.change(path);
    const auto [code, bytes] = readAllPackets(input);
    EXPECT_EQ(code, c.endCode) << c.name;
    if (c.endCode == AVERROR_EOF) {
      EXPECT_GT(bytes, static_cast<std::int64_t>(original.size()) / 2) << c.name;
      std::vector<std::uint8_t> expected = original;
      if (c.writtenBeside) std::memcpy(expected.data() + kBeside, "xxxx", 4);
      std::vector<std::uint8_t> held(original.size());
      EXPECT_EQ(file->readAt(0, held.data(), static_cast<int>(held.size())), static_cast<int>(held.size())) << c.name;
      EXPECT_EQ(held, expected) << c.name << ": the file as it is now";
      EXPECT_FALSE(file->changed()) << c.name;
      EXPECT_EQ(file->namesAnotherFile(path), c.pathLeadsElsewhere) << c.name;
    } else {
      std::uint8_t byte = 0;
      EXPECT_EQ(file->readAt(0, &byte, 1), kFileChanged) << c.name;
      EXPECT_EQ(file->change(), HeldFile::Change::altered) << c.name;
      EXPECT_TRUE(file->namesAnotherFile(path)) << c.name << ": the file as it is now is not the one read";
    }
  }
  EXPECT_FALSE(HeldFile::open((folder_ / "missing.mp3").string()));
  EXPECT_EQ(errno, ENOENT);
}

// A change between the opening and the readers' naming of the bytes they rely on (a writer that had
// not finished when the file was opened) may lie across what they read to find those bytes: it
// fails every read where a byte they read so far differs now, and is taken where none does (the
// file grew past them, bytes they did not read were written), as the same change afterwards is
// read as the file now is.
TEST_F(MediaInputTest, AChangeBeforeTheReadersNameTheirBytesFailsTheirReadsWhereItAltersWhatTheyRead) {
  const std::string path = (folder_ / "early.mp3").string();
  const auto grow = [&path] { std::ofstream(path, std::ios::binary | std::ios::app) << "tail"; };
  const auto overwrite = [&path](std::int64_t offset) {
    std::fstream stream(path, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekg(offset);
    const char was = static_cast<char>(stream.get());
    stream.seekp(offset);
    stream.put(static_cast<char>(~was));
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool early;  // before the readers name their bytes
    bool fails;
  };
  const Case cases[] = {
      {"grown past what was read, early", grow, true, false},
      {"a byte it read overwritten, early", [&] { overwrite(50); }, true, true},
      {"a byte it did not read overwritten, early", [&] { overwrite(5000); }, true, false},
      {"grown, afterwards", grow, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    fs::copy_file(mp3_, path);
    const std::shared_ptr<const HeldFile> file = HeldFile::open(path);
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> head(100);
    ASSERT_EQ(file->readAt(0, head.data(), 100), 100);
    if (c.early) c.change();
    file->relyOn({{1000, 2000}});
    if (!c.early) c.change();
    std::uint8_t byte = 0;
    EXPECT_EQ(file->readAt(0, &byte, 1), c.fails ? kFileChanged : 1);
    EXPECT_EQ(file->change(), c.fails ? HeldFile::Change::altered : HeldFile::Change::none);
  }
}

// A change its readers took as the file's new state (bytes written beside those they rely on, or
// its mode changed: a status time that moved may be a write whose date was put back) still counts
// as a change since the opening, for a reader whose read failed meanwhile.
TEST_F(MediaInputTest, AChangeTakenAsTheNewStateIsStillAChangeSinceTheOpening) {
  const std::string path = (folder_ / "taken.mp3").string();
  for (const bool tagged : {false, true}) {
    fs::remove(path);
    fs::copy_file(mp3_, path);
    const std::shared_ptr<const HeldFile> file = HeldFile::open(path);
    ASSERT_TRUE(file);
    file->relyOn({{4000, 2000}});
    EXPECT_FALSE(file->changedSinceOpened());
    if (tagged) {
      // A tag after the audio, as an ID3v1 or APE tag is.
      std::ofstream(path, std::ios::binary | std::ios::app) << "TAG a title";
    } else {
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
    EXPECT_FALSE(file->changed()) << tagged << ": the bytes relied on are as they were";
    EXPECT_TRUE(file->changedSinceOpened()) << tagged;
  }
}

// Audio whose reads are fingerprinted: an overwrite of audio already read and a cut into the audio
// (read or not: its reader would take the new end for the audio's) fail every later read, while an
// overwrite of audio not read yet, of the header or the tag after the audio, or of audio read with
// the same bytes again, is read as the file now is.
TEST_F(MediaInputTest, AudioAlreadyReadMustHoldWhatItsReadsGot) {
  constexpr std::int64_t kHeader = 4096;
  constexpr std::int64_t kAudio = 16 * 65536;
  constexpr std::int64_t kRead = 300000;  // of the audio, from its start
  std::vector<std::uint8_t> original(kHeader + kAudio + 4096);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 9));
  const auto overwrite = [](std::int64_t at, std::int64_t length, std::uint8_t value) {
    return [=](const std::string& path, std::vector<std::uint8_t>& expected) {
      std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
      for (std::int64_t i = 0; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(value == 0 ? expected[at + i] : value);
        expected[at + i] = byte;
        file.seekp(at + i).put(static_cast<char>(byte));
      }
    };
  };
  const auto cut = [](std::int64_t size) {
    return [=](const std::string& path, std::vector<std::uint8_t>& expected) {
      fs::resize_file(path, size);
      expected.resize(size);
    };
  };
  const auto keepDate = [](std::function<void(const std::string&, std::vector<std::uint8_t>&)> change) {
    return [=](const std::string& path, std::vector<std::uint8_t>& expected) {
      keepingTheDate(path, [&] { change(path, expected); });
    };
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&, std::vector<std::uint8_t>&)> change;
    bool readsOn;
  };
  const Case cases[] = {
      {"its header written in place", overwrite(100, 16, 'h'), true},
      {"its tag after the audio written in place", overwrite(kHeader + kAudio + 10, 16, 't'), true},
      {"audio not read yet overwritten", overwrite(kHeader + 10 * 65536 + 5, 1000, 'a'), true},
      {"audio read already written again with the same bytes", overwrite(kHeader + 100000, 1000, 0), true},
      {"audio not read yet overwritten, its date put back", keepDate(overwrite(kHeader + 10 * 65536 + 5, 1000, 'a')),
       true},
      {"audio read already overwritten", overwrite(kHeader + 100000, 1000, 'a'), false},
      {"audio read already overwritten, its date put back", keepDate(overwrite(kHeader + 100000, 1000, 'a')), false},
      {"audio read already overwritten by one byte", overwrite(kHeader + kRead - 1, 1, 'a'), false},
      {"the audio cut within what was read", cut(kHeader + 200000), false},
      {"the audio not read yet cut off", cut(kHeader + 12 * 65536), false},
  };
  const std::string path = (folder_ / "audio.wav").string();
  for (const Case& c : cases) {
    fs::remove(path);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
    const std::shared_ptr<const HeldFile> file = HeldFile::open(path);
    ASSERT_TRUE(file) << c.name;
    file->relyOn({{0, 64}});
    file->fingerprintReadsOf({kHeader, kAudio});
    // Read as a PCM reader reads: in pieces, from the audio's start.
    std::vector<std::uint8_t> piece(32768);
    for (std::int64_t at = kHeader; at < kHeader + kRead; at += static_cast<std::int64_t>(piece.size())) {
      const int length = static_cast<int>(std::min<std::int64_t>(piece.size(), kHeader + kRead - at));
      ASSERT_EQ(file->readAt(at, piece.data(), length), length) << c.name;
    }
    std::vector<std::uint8_t> expected = original;
    c.change(path, expected);
    std::vector<std::uint8_t> now(original.size());
    const int got = file->readAt(0, now.data(), static_cast<int>(now.size()));
    if (c.readsOn) {
      EXPECT_EQ(got, static_cast<int>(expected.size())) << c.name;
      now.resize(static_cast<std::size_t>(std::max(got, 0)));
      EXPECT_EQ(now, expected) << c.name << ": the file as it is now";
      EXPECT_EQ(file->change(), HeldFile::Change::none) << c.name;
    } else {
      EXPECT_EQ(got, kFileChanged) << c.name;
      EXPECT_EQ(file->change(), HeldFile::Change::altered) << c.name;
    }
  }
}

// Bytes that a rewrite moved within the file whole are found where they went, and only there; bytes
// that changed are found nowhere.
TEST_F(MediaInputTest, BytesMovedWithinTheFileAreFoundWhereTheyWent) {
  const std::vector<std::uint8_t> original = bytesOf(mp3_);
  const std::string path = (folder_ / "moved.mp3").string();
  fs::remove(path);
  fs::copy_file(mp3_, path);
  const std::shared_ptr<const HeldFile> before = HeldFile::open(path);
  ASSERT_TRUE(before);
  const std::vector<HeldFile::Range> ranges = {{1000, 500}, {3000, 700}};
  before->relyOn(ranges);
  // 300 bytes more before them, as a longer tag gives, written into the same file.
  std::vector<std::uint8_t> rewritten(original.begin(), original.begin() + 500);
  rewritten.insert(rewritten.end(), 300, 0x5a);
  rewritten.insert(rewritten.end(), original.begin() + 500, original.end());
  {
    std::fstream stream(path, std::ios::binary | std::ios::in | std::ios::out);
    stream.write(reinterpret_cast<const char*>(rewritten.data()), static_cast<std::streamsize>(rewritten.size()));
  }
  const std::shared_ptr<const HeldFile> after = HeldFile::open(path);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->isSameFile(*before));
  EXPECT_TRUE(after->holdsMoved(*before, ranges, 300));
  EXPECT_FALSE(after->holdsMoved(*before, ranges, 0));
  EXPECT_FALSE(after->holdsMoved(*before, ranges, 299));
  EXPECT_FALSE(after->holdsMoved(*before, {{1000, 501}}, 300)) << "a range never relied on";
  {
    std::fstream stream(path, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(3300 + 350);
    stream << "changed";
  }
  EXPECT_FALSE(after->holdsMoved(*before, ranges, 300));
  EXPECT_TRUE(after->holdsMoved(*before, {ranges[0]}, 300));
  fs::rename(write("other.mp3", std::string(original.begin(), original.end())), path);
  EXPECT_FALSE(HeldFile::open(path)->isSameFile(*before));
}

}  // namespace
}  // namespace tessaro::media
