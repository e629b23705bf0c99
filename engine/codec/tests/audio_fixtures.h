#pragma once
// Audio fixtures made at test time with the ffmpeg CLI, and the CLI's own decode and probe of a
// file as the reference that the engine's readers are compared with.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::codec::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a program with the arguments, standard streams on /dev/null; its exit code.
int runProgram(const std::string& program, const std::vector<std::string>& arguments);
// Runs /usr/bin/node with the arguments as runProgram does. In the address-sanitized build the
// add-ons it loads need the sanitizer's runtime loaded first: node gets it preloaded, as the node
// suites do.
int runNode(const std::vector<std::string>& arguments);

// Runs ffmpeg (quiet, overwriting) with the arguments; throws when it fails.
void ffmpeg(const std::vector<std::string>& arguments);

// Makes `output` from a generated signal: a stereo pair of tones (left 440 Hz, right 660 Hz)
// or a mono tone, `seconds` long at `rate`, encoded with the arguments given (codec, container).
std::filesystem::path makeTone(const std::filesystem::path& output, int rate, int channels, double seconds,
                               const std::vector<std::string>& encodeArguments);

// Makes `output` from a click track `seconds` long at `rate`: on the left a click (2 ms) every half
// second, on the right a 330-Hz tone from 0.1 to 0.4 s of each half second (a mono file holds both
// in its one channel), encoded with the arguments given.
std::filesystem::path makeClicks(const std::filesystem::path& output, int rate, int channels, double seconds,
                                 const std::vector<std::string>& encodeArguments);

// Writes the files one after the other, byte for byte, into `output`: a recording joined from
// others, or a chained Ogg.
std::filesystem::path joinBytes(const std::filesystem::path& output, const std::vector<std::filesystem::path>& parts);

// The CLI's decode of a file as interleaved 32-bit floats, at the file's own rate (rate 0) or
// resampled to rate.
std::vector<float> ffmpegDecode(const std::filesystem::path& input, int rate = 0);

// ffprobe's JSON answer for the arguments (the input path last).
nlohmann::json ffprobe(const std::vector<std::string>& arguments);

// A one-second stereo AAC tone in M4A ("good.m4a") and a copy ("bad.m4a") whose 21st packet is
// overwritten with 0xFF bytes, so that the decoder refuses it. The refused packet held the 1024
// frames from `silenceStart` on (the stream's time stamps count from after the priming).
struct DamagedM4a {
  std::filesystem::path good;
  std::filesystem::path bad;
  std::int64_t silenceStart = 0;
  static constexpr std::int64_t kSilenceFrames = 1024;
};
DamagedM4a makeDamagedM4a(const TempFolder& folder);

// What is wrong with `damaged` (one channel), empty when nothing is: it must be as long as
// `reference` (the undamaged file's channel), hold exactly the refused packet's frames as silence
// and match the reference from a few packets after it on.
std::string silenceInPlaceOfTheRefusedPacket(const DamagedM4a& fixture, const std::vector<float>& damaged,
                                             const std::vector<float>& reference);

// A quarter second of Ogg Vorbis whose header gives `rate` and that holds `channels` channels (of
// silence made through Opus when there are more than two, as ffmpeg's own conversion takes no more
// than 64). A rate above any a resampler takes, or more channels than it mixes down, make audio
// that no reader can convert.
std::filesystem::path makeVorbis(const std::filesystem::path& output, std::uint32_t rate, int channels);

// A chained Ogg Vorbis of two parts: a second of a 48-kHz stereo tone, then makeVorbis's part.
std::filesystem::path makeChainWithLaterPart(const std::filesystem::path& output, std::uint32_t rate, int channels);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

}  // namespace tessaro::audio_engine::codec::testing
