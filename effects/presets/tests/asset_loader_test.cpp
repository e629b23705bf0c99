// Preset assets: WAV and FLAC files made by the ffmpeg CLI, found only inside the search folders,
// decoded once while unchanged, refused when too long, and dropped from the cache once nobody holds
// them beyond its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "effects/presets/asset_loader.h"
#include "platform/os/processes/child_process.h"

namespace tso {
namespace {

namespace fs = std::filesystem;

// Gives a test a folder of its own on disk and deletes it with everything inside when the object
// goes out of scope. Several can live at once, which the tests need for two search folders or for
// one folder outside the search.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    // The random number keeps test processes running at the same time apart, the counter keeps
    // folders within one process apart.
    path_ = fs::temp_directory_path() /
            ("tso-assets-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter.fetch_add(1)));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The overload with an error code reports a failed removal without throwing; an exception
    // leaving a destructor would end the whole test program. Symbolic links in the folder are
    // removed as links, their targets stay.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  std::string string() const { return path_.string(); }

 private:
  fs::path path_;
};

// A tone of exactly `samples` samples at `rate` made by the ffmpeg CLI; the codec follows the suffix.
fs::path makeTone(const fs::path& output, int rate, long samples, int channels = 1) {
  fs::create_directories(output.parent_path());
  tessaro::platform::os::ChildProcessOptions options;
  options.executable = "/usr/bin/ffmpeg";
  // The sine source has no end of its own, so `atrim` sets the length: end_sample=800 keeps
  // samples 0 to 799. `-y` lets a test write the same path a second time, and `-nostdin` keeps
  // ffmpeg from waiting on the terminal.
  options.arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=110:sample_rate=" + std::to_string(rate), "-af",
                       "atrim=end_sample=" + std::to_string(samples), "-ac", std::to_string(channels),
                       output.string()};
  // Waiting for the exit code also means the file is complete before the caller loads it.
  if (tessaro::platform::os::ChildProcess::spawn(options).wait().code != 0)
    throw std::runtime_error("ffmpeg failed for " + output.string());
  return output;
}

TEST(AssetLoader, FindsNamesInTheSearchFoldersInOrder) {
  TempFolder first, second;
  // The lengths tell the files apart: 100 samples for both.flac can only come from the first
  // folder, 200 only from the second.
  makeTone(second / "ir.wav", 8000, 800);
  makeTone(first / "both.flac", 8000, 100);
  makeTone(second / "both.flac", 8000, 200);
  AssetLoader loader;
  loader.setSearchDirectories({first.string(), second.string()});
  // The expected path is canonical because the temporary directory may itself be reached through a
  // link.
  EXPECT_EQ(loader.findFile("ir.wav"), fs::canonical(second / "ir.wav").string());
  std::string error;
  const auto both = loader.load("both.flac", error);
  ASSERT_NE(both, nullptr) << error;
  EXPECT_EQ(both->channels[0].size(), 100u);
  EXPECT_EQ(both->name, "both.flac");
  EXPECT_EQ(both->sampleRate, 8000.0);
  EXPECT_EQ(both->tempo, 0.0);
  EXPECT_EQ(loader.load("ir.wav", error)->channels[0].size(), 800u);
  EXPECT_EQ(loader.load("missing.wav", error), nullptr);
  EXPECT_EQ(error, "asset 'missing.wav' not found (looked in " + first.string() + ", " + second.string() + ")");
  // With no search folders set, the message ends after "not found", without the list in brackets.
  AssetLoader empty;
  EXPECT_EQ(empty.load("ir.wav", error), nullptr);
  EXPECT_EQ(error, "asset 'ir.wav' not found");
}

// A header's counts are outside input too: only what the file holds is read, and a rate beyond what
// assets may have is refused before anything is reserved.
TEST(AssetLoader, ReadsOnlyTheFramesTheFileHoldsAtARateAssetsMayHave) {
  TempFolder folder;
  const fs::path lying = makeTone(folder / "lying.wav", 8000, 800);
  const fs::path fast = makeTone(folder / "fast.wav", 8000, 800);
  // Overwrites four bytes, lowest byte first, counted from the start of a chunk's tag. A RIFF
  // chunk is a 4-byte tag, a 4-byte size, then its content, so offset 4 is the size; in "fmt " the
  // format and channel count take two bytes each, which puts the rate at 4 + 4 + 2 + 2 = 12.
  const auto patch = [](const fs::path& file, const char* tag, std::size_t offsetInChunk, std::uint32_t value) {
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t at = bytes.find(tag);
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) bytes[at + offsetInChunk + std::size_t(i)] = char((value >> (8 * i)) & 0xff);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  patch(lying, "data", 4, 0x03000000u);  // 50 MB of samples claimed, 56 s at 8000 Hz
  patch(fast, "fmt ", 12, 2000000u);     // the sample rate
  AssetLoader loader;
  loader.setSearchDirectories({folder.string()});
  std::string error;
  const auto held = loader.load("lying.wav", error);
  ASSERT_NE(held, nullptr) << error;
  // A 16-bit mono sample takes two bytes, so half the file size is more than the file can hold
  // even if its header were read as audio. The lower bound makes sure that the 800 real samples
  // are all there.
  EXPECT_LE(held->channels[0].size(), std::size_t(fs::file_size(lying) / 2));
  EXPECT_GE(held->channels[0].size(), 800u);
  EXPECT_EQ(loader.load("fast.wav", error), nullptr);
  EXPECT_EQ(error, "asset 'fast.wav' has a sample rate of 2000000 Hz, outside what assets may have");
}

// Names are outside input: nothing outside the search folders is opened, however it is named.
TEST(AssetLoader, RefusesNamesThatLeaveTheFolders) {
  TempFolder outside, folder;
  // These files exist and can be decoded, so a refusal below cannot come from a missing or broken
  // file.
  makeTone(outside / "x.wav", 8000, 100);
  makeTone(folder / "sub" / "inner.wav", 8000, 100);
  fs::create_symlink(outside / "x.wav", folder / "link.wav");
  fs::create_directory_symlink(outside.string(), folder / "linked");
  AssetLoader loader;
  loader.setSearchDirectories({(folder / "sub").string()});
  const std::string outsidePath = (outside / "x.wav").string();
  // From the search folder `sub`, the names go through a file link, up two levels into the other
  // temporary folder, by absolute path, through a linked directory, to a system file, and to the
  // folder itself. All give the same text as a name that does not exist.
  for (const std::string& name :
       {std::string("../link.wav"), std::string("../../") + fs::path(outside.string()).filename().string() + "/x.wav",
        outsidePath, std::string("../linked/x.wav"), std::string("/etc/passwd"), std::string(".")}) {
    std::string error;
    EXPECT_EQ(loader.load(name, error), nullptr) << name;
    EXPECT_EQ(error, "asset '" + name + "' not found (looked in " + (folder / "sub").string() + ")") << name;
  }
  // Now the link lies directly in the search folder and is still refused, while a name with ".."
  // that ends inside is accepted: what counts is where the resolved path lies, not how it is
  // spelled.
  loader.setSearchDirectories({folder.string()});
  std::string error;
  EXPECT_EQ(loader.load("link.wav", error), nullptr) << "a link out of the folder";
  EXPECT_NE(loader.load("sub/../sub/inner.wav", error), nullptr) << error;
  EXPECT_NE(loader.load((folder / "sub" / "inner.wav").string(), error), nullptr) << "absolute, but inside";
}

TEST(AssetLoader, SixtySecondsAtMostAndAtLeastOneSample) {
  TempFolder folder;
  // 60000 samples at 1000 Hz are exactly 60 s and pass; one sample more is refused. The low rate
  // keeps the files small.
  makeTone(folder / "sixty.wav", 1000, 60000);
  makeTone(folder / "longer.flac", 1000, 60001);
  std::FILE* text = std::fopen((folder / "text.wav").c_str(), "w");
  std::fputs("not audio", text);
  std::fclose(text);
  AssetLoader loader;
  loader.setSearchDirectories({folder.string()});
  std::string error;
  EXPECT_NE(loader.load("sixty.wav", error), nullptr) << error;
  EXPECT_EQ(loader.load("longer.flac", error), nullptr);
  EXPECT_EQ(error, "asset 'longer.flac' is longer than 60 s");
  EXPECT_EQ(loader.load("text.wav", error), nullptr);
  EXPECT_EQ(error, "cannot decode asset 'text.wav' (" + fs::canonical(folder / "text.wav").string() + ")");
}

TEST(AssetLoader, DecodesOnceWhileUnchangedAndKeepsOldDataForOldRacks) {
  TempFolder folder;
  makeTone(folder / "ir.wav", 8000, 400, 6);
  AssetLoader loader;
  loader.setSearchDirectories({folder.string()});
  std::string error;
  const auto first = loader.load("ir.wav", error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(first->channels.size(), 2u) << "a six-channel file gives its first two";
  // Compares pointers, so a second decode with equal samples would fail here.
  EXPECT_EQ(loader.load("ir.wav", error), first);
  // The same file under its full path gives a separate object, since the data carries the name it
  // was asked for; the samples are equal.
  const auto other = loader.load(fs::canonical(folder / "ir.wav").string(), error);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->channels, first->channels);
  EXPECT_EQ(other->name, fs::canonical(folder / "ir.wav").string());
  loader.setTempo(128.0);
  // The file is unchanged, yet the data must carry the new tempo, not the 0 it was first loaded
  // with.
  EXPECT_EQ(loader.load("ir.wav", error)->tempo, 128.0);
  loader.setTempo(-1.0);

  // Leaves time between the two writes, so that their file times differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  makeTone(folder / "ir.wav", 8000, 300, 1);
  const auto rewritten = loader.load("ir.wav", error);
  ASSERT_NE(rewritten, nullptr) << error;
  EXPECT_EQ(rewritten->channels.size(), 1u);
  EXPECT_EQ(rewritten->channels[0].size(), 300u);
  EXPECT_EQ(first->channels[0].size(), 400u) << "data handed out before stays as it was";
}

// Beyond the bound, files that no rack holds go first, least recently used first.
TEST(AssetLoader, CacheDropsUnheldFilesBeyondItsBound) {
  TempFolder folder;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) makeTone(folder / name, 8000, 10000);  // 40 000 bytes each
  // The bound has room for one unheld file of 40 000 bytes but not for two (80 000).
  AssetLoader loader(60000);
  loader.setSearchDirectories({folder.string()});
  std::string error;
  const std::shared_ptr<const AssetData> heldB = loader.load("b.wav", error);
  // A weak pointer watches without holding: the returned owner dies at the end of the statement,
  // and from then on only the cache can keep the data alive.
  std::weak_ptr<const AssetData> a = loader.load("a.wav", error);
  EXPECT_FALSE(a.expired()) << "a held file does not count against the bound";
  std::weak_ptr<const AssetData> c = loader.load("c.wav", error);
  EXPECT_TRUE(a.expired()) << "the oldest unheld file goes";
  EXPECT_FALSE(c.expired());
  // Loading a.wav again makes c.wav the older of the two unheld files, so now that one goes.
  a = loader.load("a.wav", error);
  EXPECT_TRUE(c.expired());
  EXPECT_EQ(loader.load("b.wav", error), heldB) << "a held file is never dropped";
}

}  // namespace
}  // namespace tso
