/*
 * Gives the audio tests their input files and independent reference results. Files come either
 * from ffmpeg or from MpegBuilder, which appends hand-made MPEG frames, tags and filler to a
 * buffer and returns the offset at which each piece starts. Reference packet positions and samples
 * are obtained by running ffprobe and ffmpeg through a shell and parsing their standard output.
 * Failed commands are reported as test failures from inside the helpers, most of which still
 * return a value, so a caller may go on with empty data.
 */
#include "audio_test_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "rekordbox-addon/audio/mpeg/mpeg_header.h"

namespace tessaro::exporter::rekordbox::testing {

namespace fs = std::filesystem;

// The process id keeps test processes running at the same time apart. Within one process the name
// must be unique among live objects, since a second folder of the same name empties the first
// one's.
TempFolder::TempFolder(const std::string& name)
    : root_(fs::temp_directory_path() / ("rekordbox-" + name + "-" + std::to_string(::getpid()))) {
  // A folder left behind under a reused process id would otherwise contribute stale files.
  fs::remove_all(root_);
  fs::create_directories(root_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The overload with an error code does not report a failed removal by throwing, which in a
  // destructor would end the program.
  fs::remove_all(root_, ignored);
}

std::string TempFolder::generate(const std::string& name, const std::string& source, const std::string& output) const {
  const std::string target = path(name);
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' " + output + " '" + target + "'";
  // A failed ffmpeg run is recorded without stopping the test, and the path is returned even if no
  // file exists there.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return target;
}

std::string TempFolder::write(const std::string& name, const Bytes& bytes) const {
  const std::string target = path(name);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the caller gets the path.
  std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  return target;
}

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  // The loop above has read to the end of the output, so the child is not left blocked on a full
  // pipe when pclose waits for its exit status.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return output;
}

ProbedPackets probePackets(const std::string& path) {
  ProbedPackets probed;
  std::istringstream lines(commandOutput("ffprobe -v error -select_streams a:0 -show_entries packet=pos -of csv=p=0 '" +
                                         path + "'"));
  for (std::string line; std::getline(lines, line);) {
    // stoll throws on a line that does not begin with a number, so a packet without a known
    // position ends the test with an exception.
    if (!line.empty()) probed.positions.push_back(std::stoll(line));
  }
  // The interval limits reading to the first packet, where the samples to skip at the start are
  // announced.
  const std::string skip = commandOutput("ffprobe -v error -select_streams a:0 -read_intervals %+#1 -show_entries "
                                         "packet_side_data=skip_samples -of csv=p=0 '" + path + "'");
  // Text may precede the number in the output. Without any digit, skipSamples keeps its initial
  // value.
  const std::size_t digit = skip.find_first_of("0123456789");
  if (digit != std::string::npos) probed.skipSamples = std::stoll(skip.substr(digit));
  return probed;
}

// The result is interleaved stereo, left first, whatever the source's channel count. Copying the
// s16le bytes straight into int16_t relies on a little-endian host.
std::vector<std::int16_t> ffmpegPcm(const std::string& path) {
  const std::string bytes = commandOutput("ffmpeg -nostdin -loglevel error -i '" + path + "' -map 0:a:0 -f s16le -ac 2 -");
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// A file that cannot be opened yields empty Bytes, not an error.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Packs the spec into the 32-bit MPEG audio frame header. The layer is stored as 4 minus its
// number and the CRC bit is inverted, 1 meaning no CRC. Version 1, layer 3, no CRC, bitrate index
// 9 and zeros elsewhere give 0xFFFB9000. Fields are not masked, so an index that is too large
// would spill into its neighbour.
std::uint32_t headerWord(const FrameSpec& spec) {
  const std::uint32_t versionBits = spec.version == 1 ? 3 : (spec.version == 2 ? 2 : 0);
  std::uint32_t word = 0xFFE00000u;
  word |= versionBits << 19;
  word |= static_cast<std::uint32_t>(4 - spec.layer) << 17;
  word |= (spec.crc ? 0u : 1u) << 16;
  word |= static_cast<std::uint32_t>(spec.bitrateIndex) << 12;
  word |= static_cast<std::uint32_t>(spec.rateIndex) << 10;
  word |= static_cast<std::uint32_t>(spec.padding) << 9;
  word |= static_cast<std::uint32_t>(spec.mode) << 6;
  return word;
}

// The length comes from parseMpegHeader itself, so the spec must describe a header whose size that
// parser can compute; any other spec records a test failure.
std::int64_t frameLength(const FrameSpec& spec) {
  MpegHeader header;
  EXPECT_EQ(parseMpegHeader(headerWord(spec), header), kSizedHeader);
  return header.frameBytes;
}

namespace {

// Overwrites four existing bytes, big-endian; the buffer must already reach at + 4.
void putWord(Bytes& bytes, std::size_t at, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
}

}  // namespace

// Everything after the header word stays zero, which lets tagFrame write its fields into an
// otherwise blank frame.
std::int64_t MpegBuilder::frame(const FrameSpec& spec) {
  const std::int64_t at = size();
  bytes_.resize(bytes_.size() + static_cast<std::size_t>(frameLength(spec)), 0);
  putWord(bytes_, static_cast<std::size_t>(at), headerWord(spec));
  return at;
}

std::int64_t MpegBuilder::frames(const FrameSpec& spec, int count) {
  const std::int64_t at = size();
  for (int i = 0; i < count; ++i) frame(spec);
  return at;
}

// A negative frameCount or byteCount leaves out both the field and its flag bit, and an empty
// encoder leaves out the encoder part. The frame must be long enough for all that is written,
// because the writes are not checked against its end.
std::int64_t MpegBuilder::tagFrame(const FrameSpec& spec, const char* kind, std::int64_t frameCount,
                                   std::int64_t byteCount, const std::string& encoder, int delay, int padding) {
  const std::int64_t at = frame(spec);
  MpegHeader header;
  parseMpegHeader(headerWord(spec), header);
  // The tag begins behind the 4 header bytes and the side information, whose size depends on the
  // header.
  std::size_t q = static_cast<std::size_t>(at + 4 + sideInformationBytes(header));
  std::memcpy(&bytes_[q], kind, 4);
  // With frameCount 100 and byteCount -1 the flags are 1, and the encoder text starts 12 bytes
  // after the tag's start.
  const std::uint32_t flags = (frameCount >= 0 ? 1u : 0u) | (byteCount >= 0 ? 2u : 0u);
  putWord(bytes_, q + 4, flags);
  q += 8;
  if (frameCount >= 0) {
    putWord(bytes_, q, static_cast<std::uint32_t>(frameCount));
    q += 4;
  }
  if (byteCount >= 0) {
    putWord(bytes_, q, static_cast<std::uint32_t>(byteCount));
    q += 4;
  }
  if (!encoder.empty()) {
    std::memcpy(&bytes_[q], encoder.data(), std::min<std::size_t>(encoder.size(), 9));
    // Two 12-bit values share three bytes: delay 576 and padding 1000 become 0x2403E8, stored as
    // 24 03 E8. A padding above 4095 would run into the delay.
    const std::uint32_t delays = static_cast<std::uint32_t>(delay) << 12 | static_cast<std::uint32_t>(padding);
    bytes_[q + 21] = static_cast<std::uint8_t>(delays >> 16);
    bytes_[q + 22] = static_cast<std::uint8_t>(delays >> 8);
    bytes_[q + 23] = static_cast<std::uint8_t>(delays);
  }
  return at;
}

std::int64_t MpegBuilder::id3v2(int version, std::int64_t size, bool footer) {
  const std::int64_t at = this->size();
  Bytes tag = {'I', 'D', '3', static_cast<std::uint8_t>(version), 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
  // The size is stored in four bytes of seven bits each, high bits clear: 300 becomes 00 00 02 2C.
  // It counts the body without the 10-byte header or footer, and must stay below 2^28 to fit.
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
  tag.resize(tag.size() + static_cast<std::size_t>(size), 0);
  if (footer) tag.insert(tag.end(), {'3', 'D', 'I', static_cast<std::uint8_t>(version), 0, 0x10, 0, 0, 0, 0});
  raw(tag);
  return at;
}

std::int64_t MpegBuilder::raw(const Bytes& bytes) {
  const std::int64_t at = size();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return at;
}

std::int64_t MpegBuilder::zeros(std::int64_t count) {
  const std::int64_t at = size();
  bytes_.resize(bytes_.size() + static_cast<std::size_t>(count), 0);
  return at;
}

}  // namespace tessaro::exporter::rekordbox::testing

namespace tessaro::exporter::rekordbox::testing {

// Returns interleaved stereo floats in every case. Mono sources are decoded as one channel and
// duplicated here, so both sides carry the decoder's exact values instead of the result of
// ffmpeg's channel conversion.
std::vector<float> ffmpegFloats(const std::string& path, bool keepDelay, const std::string& decoder) {
  const std::string channels = commandOutput("ffprobe -v error -select_streams a:0 -show_entries stream=channels "
                                             "-of csv=p=0 '" + path + "'");
  const bool mono = channels.rfind("1", 0) == 0;
  // The flag and the decoder choice must stand before -i, since ffmpeg applies options to the file
  // that follows them. With skip_manual, ffmpeg leaves the samples marked for skipping in the
  // output.
  const std::string bytes = commandOutput(std::string("ffmpeg -nostdin -loglevel error ") +
                                          (keepDelay ? "-flags2 +skip_manual " : "") +
                                          (decoder.empty() ? "" : "-c:a " + decoder + " ") + "-i '" + path +
                                          "' -map 0:a:0 -f f32le -ac " + (mono ? "1" : "2") + " -");
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  if (!mono) return samples;
  std::vector<float> stereo;
  stereo.reserve(2 * samples.size());
  for (const float sample : samples) stereo.insert(stereo.end(), {sample, sample});
  return stereo;
}

}  // namespace tessaro::exporter::rekordbox::testing

namespace tessaro::exporter::rekordbox::testing {

// ASSERT_EQ returns from this function alone, so a caller that needs the script's output has to
// check for a fatal failure itself. Without TSO_SOURCE_DIR the script is looked up from the
// current directory.
void runWaveformReference(const std::string& arguments) {
  const char* source = std::getenv("TSO_SOURCE_DIR");
  const std::string script = std::string(source != nullptr ? source : ".") + "/rekordbox-addon/tests/waveform_reference.py";
  const std::string command = "/usr/bin/python3 '" + script + "' " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// `right` must hold at least as many samples as `left`, whose length sets the number of frames
// written.
void writeStereo(const std::string& path, const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right) {
  std::vector<std::int16_t> interleaved;
  for (std::size_t i = 0; i < left.size(); ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(interleaved.data()),
                                              static_cast<std::streamsize>(interleaved.size() * 2));
}

void readStereo(const std::string& path, std::vector<std::int16_t>& left, std::vector<std::int16_t>& right) {
  const Bytes bytes = readFile(path);
  left.clear();
  right.clear();
  // Four bytes make one frame, so an incomplete frame at the end is dropped. Samples are assembled
  // low byte first: 34 12 gives 0x1234, and FF FF becomes -1 through the cast.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    left.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    right.push_back(static_cast<std::int16_t>(bytes[i + 2] | bytes[i + 3] << 8));
  }
}

}  // namespace tessaro::exporter::rekordbox::testing
