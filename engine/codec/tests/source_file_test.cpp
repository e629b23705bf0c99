// A held source whose file is rewritten in place: where a longer tag moved its audio within the
// file whole (an MP3's ID3 tag and a FLAC's metadata given a cover by python3's mutagen, a WAV given
// a chunk before its data), the file is held again as it is now and decodes to the same audio;
// where its audio changed, or another file took its name, it is not. A file whose audio a save moves
// again while each sample of it is taken is looked at again until one is, and one found part way
// through a save that stalled is looked at again once it has rested.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/media-input/tests/paused_read.h"

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/ffmpeg/source_file.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Rewrites the file in place with more bytes before its audio: a cover of 300 kB in an MP3's ID3
// tag or a FLAC's metadata (mutagen's own save, which moves the audio within the file), a chunk of
// 300 kB before a WAV's data.
constexpr const char* kMover = R"(
import struct, sys
path = sys.argv[1]
if path.endswith('.wav'):
    data = open(path, 'rb').read()
    at = data.index(b'data', 12)
    junk = b'JUNK' + struct.pack('<I', 300000) + bytes(300000)
    data = data[:4] + struct.pack('<I', len(data) + len(junk) - 8) + data[8:at] + junk + data[at:]
    with open(path, 'r+b') as f:
        f.write(data)
elif path.endswith('.mp3'):
    from mutagen.id3 import APIC, ID3
    tags = ID3(path)
    tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='cover', data=bytes(300000)))
    tags.save(path)
else:
    from mutagen.flac import FLAC, Picture
    tags = FLAC(path)
    picture = Picture()
    picture.data, picture.mime, picture.type = bytes(300000), 'image/jpeg', 3
    tags.add_picture(picture)
    tags.save()
)";

void moveAudio(const fs::path& file) {
  ASSERT_EQ(testing::runProgram("/usr/bin/python3", {"-c", kMover, file.string()}), 0) << file;
}

std::vector<std::vector<float>> decoded(const SourceFile& source) {
  AudioDecoder decoder(source, 44100, AudioDecoder::Options{0});
  return std::move(decoder.planes());
}

class HeldAgainIfMoved : public ::testing::TestWithParam<const char*> {
 protected:
  fs::path tone(const std::string& name, double seconds) {
    const std::string format = GetParam();
    const std::vector<std::string> encoding = format == std::string("wav")   ? std::vector<std::string>{"-c:a", "pcm_s16le"}
                                              : format == std::string("mp3") ? std::vector<std::string>{"-c:a", "libmp3lame"}
                                                                             : std::vector<std::string>{"-c:a", "flac"};
    return testing::makeTone(folder.file(name + "." + format), 44100, 2, seconds, encoding);
  }
  testing::TempFolder folder;
};

TEST_P(HeldAgainIfMoved, AudioMovedWithinTheFileIsHeldAgainAndDecodesTheSame) {
  const fs::path file = tone("track", 8.0);
  const SourceFile held = holdSourceFile(file.string());
  ASSERT_FALSE(held.audioPackets.empty());
  const auto before = decoded(held);
  const auto size = fs::file_size(file);
  moveAudio(file);
  ASSERT_GT(fs::file_size(file), size + 250000);
  EXPECT_TRUE(held.held->changed()) << "the held file's audio is not where it was";
  const std::optional<SourceFile> again = heldAgainIfMoved(held);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->held->isSameFile(*held.held));
  EXPECT_FALSE(again->held->changed());
  EXPECT_EQ(decoded(*again), before);
}

TEST_P(HeldAgainIfMoved, ChangedAudioOrAnotherFileIsNotHeldAgain) {
  const fs::path file = tone("track", 8.0);
  const fs::path second = tone("second", 8.0);
  const fs::path other = tone("other", 6.0);
  // Moved, and its audio overwritten from a quarter on.
  const SourceFile held = holdSourceFile(file.string());
  moveAudio(file);
  {
    const auto size = static_cast<std::streamoff>(fs::file_size(file));
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(size / 4);
    stream << std::string(static_cast<std::size_t>(size - size / 4), '\x55');
  }
  EXPECT_FALSE(heldAgainIfMoved(held));
  // Moved, then another file renamed into place under its name.
  const SourceFile secondHeld = holdSourceFile(second.string());
  moveAudio(second);
  fs::rename(other, second);
  EXPECT_FALSE(heldAgainIfMoved(secondHeld));
  // A stream URL is no held file.
  EXPECT_FALSE(heldAgainIfMoved(SourceFile("tso-stream://test/tone.mp3")));
}

// A WAV whose audio a tagger's saves in place move on and on (a chunk before its data that grows by
// 4 kB each save), one save before every fourth read of the file once it is held again, as a tagger
// on a busy machine saves again while each sample of the audio is taken: the file is held again once
// a sample fits between the saves, and decodes the same.
TEST(HeldAgainWhileSaved, AFileWhoseSavesBeatEachSampleIsHeldAgainOnceOneFits) {
  constexpr int kSaves = 40;
  testing::TempFolder folder;
  const fs::path file = testing::makeTone(folder.file("track.wav"), 44100, 2, 8.0, {"-c:a", "pcm_s16le"});
  const SourceFile held = holdSourceFile(file.string());
  ASSERT_FALSE(held.audioPackets.empty());
  const auto before = decoded(held);
  std::ifstream stream(file, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  const std::size_t data = original.find("data", 12);
  ASSERT_NE(data, std::string::npos);
  const auto littleEndian = [](std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  };
  const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  int saves = 0;
  const auto save = [&] {
    const auto junk = static_cast<std::uint32_t>(4096 * ++saves);
    std::string next = original.substr(0, data) + "JUNK" + littleEndian(junk) + std::string(junk, '\0') +
                       original.substr(data);
    next.replace(4, 4, littleEndian(static_cast<std::uint32_t>(next.size() - 8)));
    EXPECT_EQ(::pwrite(writer, next.data(), next.size(), 0), static_cast<ssize_t>(next.size()));
  };
  save();
  ASSERT_TRUE(held.held->changed());
  int reads = 0;
  media::testing::beforeEveryRead([&] {
    if (++reads % 4 == 0 && saves < kSaves) save();
  });
  const std::optional<SourceFile> again = heldAgainIfMoved(held);
  media::testing::beforeEveryRead({});
  ::close(writer);
  ASSERT_TRUE(again) << "given up after " << saves << " saves";
  EXPECT_EQ(saves, kSaves);
  EXPECT_TRUE(again->held->isSameFile(*held.held));
  EXPECT_FALSE(again->held->changed());
  EXPECT_EQ(decoded(*again), before);
}

// A save in place whose writer is held up part way, as on a busy machine: a WAV's new layout, with
// a chunk of 300 kB before its data, written as far as half its audio, then nothing for a while.
// Found so, the file is looked at again once it has rested, and held again once the save is done
// (the save goes on once the looks have left the file alone for 100 ms); a file left so for good
// is given up.
TEST(HeldAgainWhileSaved, AFileFoundPartWayThroughAStalledSaveIsHeldAgainOnceTheSaveEnds) {
  using Clock = std::chrono::steady_clock;
  for (const bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "the save goes on" : "the save stays stalled");
    testing::TempFolder folder;
    const fs::path file = testing::makeTone(folder.file("track.wav"), 44100, 2, 8.0, {"-c:a", "pcm_s16le"});
    const SourceFile held = holdSourceFile(file.string());
    ASSERT_FALSE(held.audioPackets.empty());
    const auto before = decoded(held);
    std::ifstream stream(file, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    const std::size_t data = original.find("data", 12);
    ASSERT_NE(data, std::string::npos);
    const auto littleEndian = [](std::uint32_t value) {
      std::string bytes(4, '\0');
      for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
      return bytes;
    };
    std::string saved = original;
    saved.insert(data, "JUNK" + littleEndian(300000) + std::string(300000, '\0'));
    saved.replace(4, 4, littleEndian(static_cast<std::uint32_t>(saved.size() - 8)));
    const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::size_t partWay = data + 8 + 300000 + (original.size() - data) / 2;
    ASSERT_EQ(::pwrite(writer, saved.data(), partWay, 0), static_cast<ssize_t>(partWay));
    ASSERT_TRUE(held.held->changed());

    std::atomic<Clock::rep> lastRead{Clock::now().time_since_epoch().count()};
    media::testing::beforeEveryRead([&] { lastRead.store(Clock::now().time_since_epoch().count()); });
    std::atomic<bool> looked{false};
    std::atomic<bool> saveEnded{false};
    std::thread resumer([&] {
      if (!resumed) return;
      while (!looked.load() && Clock::now() - Clock::time_point(Clock::duration(lastRead.load())) < 100ms)
        std::this_thread::sleep_for(5ms);
      if (looked.load()) return;
      saveEnded = ::pwrite(writer, saved.data(), saved.size(), 0) == static_cast<ssize_t>(saved.size());
    });
    const std::optional<SourceFile> again = heldAgainIfMoved(held);
    looked = true;
    resumer.join();
    media::testing::beforeEveryRead({});
    ::close(writer);
    if (!resumed) {
      EXPECT_FALSE(again) << "held again part way through a save";
      continue;
    }
    ASSERT_TRUE(saveEnded) << "given up on the file part way through its save";
    ASSERT_TRUE(again) << "given up once the save ended";
    EXPECT_TRUE(again->held->isSameFile(*held.held));
    EXPECT_FALSE(again->held->changed());
    EXPECT_EQ(decoded(*again), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, HeldAgainIfMoved, ::testing::Values("wav", "mp3", "flac"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tessaro::audio_engine::codec
