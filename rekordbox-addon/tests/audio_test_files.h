#pragma once
// Audio fixtures of the rekordbox audio tests: files made by the ffmpeg CLI (with what ffprobe says
// of them), and small MPEG streams built byte by byte for the frame-map cases.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox::testing {

// A folder of its own under the temporary directory, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // Runs ffmpeg on an lavfi source ("sine=frequency=440:duration=1") with output arguments.
  std::string generate(const std::string& name, const std::string& source, const std::string& output) const;
  std::string write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path root_;
};

// The standard output of a shell command; fails the test when the command fails.
std::string commandOutput(const std::string& command);

// ffprobe of the first audio stream's packets: their byte positions, and the side data skip of the
// first one (encoder delay + 529 for LAME-tagged MP3).
struct ProbedPackets {
  std::vector<std::int64_t> positions;
  std::int64_t skipSamples = 0;
};
ProbedPackets probePackets(const std::string& path);

// `ffmpeg -i path -f s16le -ac 2 -`: interleaved 16-bit stereo as the CLI decodes it.
std::vector<std::int16_t> ffmpegPcm(const std::string& path);

Bytes readFile(const std::string& path);

// One MPEG audio frame header and the frame it opens.
struct FrameSpec {
  int version = 1;       // 1, 2 or 25
  int layer = 3;
  int bitrateIndex = 9;  // 128 kbit/s for MPEG-1 Layer III
  int rateIndex = 0;
  int padding = 0;
  int mode = 0;  // 0 stereo, 1 joint, 2 dual, 3 mono
  bool crc = false;
};

std::uint32_t headerWord(const FrameSpec& spec);
// The standard frame length of the header (as a decoder sizes it).
std::int64_t frameLength(const FrameSpec& spec);

// Appends frames and other bytes; offsets of what was appended are returned.
class MpegBuilder {
 public:
  std::int64_t frame(const FrameSpec& spec);  // header, zero payload
  std::int64_t frames(const FrameSpec& spec, int count);
  // A Layer III frame carrying a "Xing" or "Info" tag; counts when non-negative, and an encoder
  // extension ("LAME", "Lavc", ...) with delay and padding when `encoder` is not empty.
  std::int64_t tagFrame(const FrameSpec& spec, const char* kind, std::int64_t frameCount, std::int64_t byteCount,
                        const std::string& encoder = "", int delay = 0, int padding = 0);
  // An ID3v2 tag of the given version, `size` bytes of body, with a footer when asked.
  std::int64_t id3v2(int version, std::int64_t size, bool footer = false);
  std::int64_t raw(const Bytes& bytes);
  std::int64_t zeros(std::int64_t count);

  std::int64_t size() const noexcept { return static_cast<std::int64_t>(bytes_.size()); }
  const Bytes& bytes() const noexcept { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace tessaro::exporter::rekordbox::testing

namespace tessaro::exporter::rekordbox::testing {

// `ffmpeg [-flags2 +skip_manual] [decoder] -i path -f f32le -`: the decoder's float samples as interleaved
// stereo, with the encoder delay and padding kept when `keepDelay`; a mono source is read as mono and
// its samples doubled (the CLI would mix it to stereo 3 dB down). `decoder` names one ("mp2float").
std::vector<float> ffmpegFloats(const std::string& path, bool keepDelay, const std::string& decoder = "");

}  // namespace tessaro::exporter::rekordbox::testing

namespace tessaro::exporter::rekordbox::testing {

// Runs rekordbox-addon/tests/waveform_reference.py (Debian's python3) with the arguments.
void runWaveformReference(const std::string& arguments);

// Interleaved 16-bit stereo files, as the reference reads and writes them.
void writeStereo(const std::string& path, const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right);
void readStereo(const std::string& path, std::vector<std::int16_t>& left, std::vector<std::int16_t>& right);

}  // namespace tessaro::exporter::rekordbox::testing
