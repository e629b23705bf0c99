/*
 * Gives the codec tests temporary folders, generated audio and a second opinion on audio files, by
 * running ffmpeg, ffprobe and node as child processes. runProgram() and runNode() return the exit
 * code for the caller to judge, while ffmpeg() and ffprobe() throw when it is not 0. Decoded
 * samples and JSON answers travel through temporary files that are read back and removed. Where a
 * fixture needs damage, an altered rate or a chained stream, the bytes of a generated file are
 * patched or joined afterwards.
 */
#include "engine/codec/tests/audio_fixtures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string_view>

#include <link.h>
#include <unistd.h>

#include "platform/os/processes/child_process.h"

namespace tessaro::audio_engine::codec::testing {

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  std::random_device random;
  // The counter keeps folders of one process apart, the random number those of test processes
  // running at the same time.
  path_ = std::filesystem::temp_directory_path() /
          ("tso-codec-" + std::to_string(random()) + "-" + std::to_string(counter.fetch_add(1)));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The overload with an error code does not throw for file system errors; an exception leaving a
  // destructor would end the program.
  std::filesystem::remove_all(path_, ignored);
}

int runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  platform::os::ChildProcessOptions options;
  options.executable = program;
  options.arguments = arguments;
  platform::os::ChildProcess child = platform::os::ChildProcess::spawn(options);
  return child.wait().code;
}

namespace {

// The path of the address sanitizer's shared runtime that this program runs with; empty without one.
std::string sanitizerRuntime() {
  // dl_iterate_phdr takes a plain function pointer, so the lambda captures nothing and reaches
  // `found` through the data pointer. Returning 1 stops the walk, 0 continues it.
  std::string found;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        const std::string_view name = info->dlpi_name == nullptr ? "" : info->dlpi_name;
        if (name.find("libclang_rt.asan") == std::string_view::npos) return 0;
        *static_cast<std::string*>(data) = name;
        return 1;
      },
      &found);
  return found;
}

}  // namespace

int runNode(const std::vector<std::string>& arguments) {
  platform::os::ChildProcessOptions options;
  options.executable = "/usr/bin/node";
  options.arguments = arguments;
  // The sanitizer wants its runtime loaded ahead of other libraries, which the preload achieves
  // for an executable not linked with it. Without the runtime, the options keep their default
  // environment.
  if (const std::string runtime = sanitizerRuntime(); !runtime.empty()) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // Inherited values of both variables are dropped, so that the child does not see two entries
      // of the same name.
      if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("ASAN_OPTIONS=")) environment.emplace_back(text);
    }
    environment.push_back("LD_PRELOAD=" + runtime);
    // Node's own memory, kept until it exits, is no leak of ours; the sanitizer keeps SIGSEGV so
    // that a crash names its stack.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0:allow_user_segv_handler=0");
    options.environment = std::move(environment);
  }
  return platform::os::ChildProcess::spawn(options).wait().code;
}

void ffmpeg(const std::vector<std::string>& arguments) {
  // With -nostdin ffmpeg cannot ask whether to overwrite an existing output, so -y answers in
  // advance.
  std::vector<std::string> all = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  if (runProgram("/usr/bin/ffmpeg", all) != 0) {
    std::string line;
    for (const auto& argument : arguments) line += " " + argument;
    throw std::runtime_error("ffmpeg failed:" + line);
  }
}

std::filesystem::path makeTone(const std::filesystem::path& output, int rate, int channels, double seconds,
                               const std::vector<std::string>& encodeArguments) {
  const std::string duration = std::to_string(seconds);
  // aevalsrc separates channels with "|". Any count other than 1 gives two channels, of different
  // pitch so that they can be told apart.
  const std::string expression = channels == 1
                                     ? "0.5*sin(2*PI*440*t)"
                                     : "0.5*sin(2*PI*440*t)+0.05*sin(2*PI*5*t)|0.4*sin(2*PI*660*t)";
  std::vector<std::string> arguments = {
      "-f", "lavfi", "-i", "aevalsrc=" + expression + ":s=" + std::to_string(rate) + ":d=" + duration};
  // Placed between input and output, the caller's options apply to the output.
  arguments.insert(arguments.end(), encodeArguments.begin(), encodeArguments.end());
  arguments.push_back(output.string());
  ffmpeg(arguments);
  return output;
}

std::filesystem::path makeClicks(const std::filesystem::path& output, int rate, int channels, double seconds,
                                 const std::vector<std::string>& encodeArguments) {
  // Every half second starts with a 2 ms click, about 96 samples at 48000 Hz, and has a tone from
  // 0.1 to 0.4 s. The two do not overlap, so their mono sum peaks at 0.8. The commas are escaped
  // because a bare one separates filters in ffmpeg's syntax.
  const std::string click = "0.8*lt(mod(t\\,0.5)\\,0.002)";
  const std::string tone = "0.4*sin(2*PI*330*t)*between(mod(t\\,0.5)\\,0.1\\,0.4)";
  const std::string expression = channels == 1 ? click + "+" + tone : click + "|" + tone;
  std::vector<std::string> arguments = {
      "-f", "lavfi", "-i", "aevalsrc=" + expression + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds)};
  arguments.insert(arguments.end(), encodeArguments.begin(), encodeArguments.end());
  arguments.push_back(output.string());
  ffmpeg(arguments);
  return output;
}

// All parts are read before the output is written, so the output may also be one of the parts.
std::filesystem::path joinBytes(const std::filesystem::path& output, const std::vector<std::filesystem::path>& parts) {
  std::vector<std::uint8_t> bytes;
  for (const std::filesystem::path& part : parts) {
    const std::vector<std::uint8_t> more = readBytes(part);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  writeBytes(output, bytes);
  return output;
}

// Returns interleaved samples. The raw file is written beside the input, so that folder must be
// writable.
std::vector<float> ffmpegDecode(const std::filesystem::path& input, int rate) {
  const std::filesystem::path raw = input.string() + ".f32";
  std::vector<std::string> arguments = {"-i", input.string()};
  // After the input, -ar resamples the output; before it, the option would concern how the input
  // is read.
  if (rate > 0) arguments.insert(arguments.end(), {"-ar", std::to_string(rate)});
  arguments.insert(arguments.end(), {"-f", "f32le", "-acodec", "pcm_f32le", raw.string()});
  ffmpeg(arguments);
  const std::vector<std::uint8_t> bytes = readBytes(raw);
  std::filesystem::remove(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

nlohmann::json ffprobe(const std::vector<std::string>& arguments) {
  static std::atomic<int> counter{0};
  const std::filesystem::path answer =
      std::filesystem::temp_directory_path() / ("tso-ffprobe-" + std::to_string(counter.fetch_add(1)) + "-" +
                                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                                ".json");
  std::vector<std::string> all = {"-v", "error", "-of", "json", "-o", answer.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  if (runProgram("/usr/bin/ffprobe", all) != 0) throw std::runtime_error("ffprobe failed");
  const std::vector<std::uint8_t> bytes = readBytes(answer);
  std::filesystem::remove(answer);
  return nlohmann::json::parse(bytes.begin(), bytes.end());
}

DamagedM4a makeDamagedM4a(const TempFolder& folder) {
  DamagedM4a fixture;
  fixture.good = makeTone(folder.file("good.m4a"), 44100, 2, 1.0, {"-c:a", "aac"});
  const nlohmann::json packets = ffprobe({"-show_entries", "packet=pts,pos,size", fixture.good.string()});
  // One second makes about 43 packets of 1024 samples, so this one has sound on both sides.
  const auto& damagedPacket = packets["packets"][20];
  std::vector<std::uint8_t> bytes = readBytes(fixture.good);
  const auto position = std::stoll(damagedPacket["pos"].get<std::string>());
  const auto size = std::stoll(damagedPacket["size"].get<std::string>());
  // Overwriting in place keeps the file's length, so the offsets and sizes in the container still
  // hold and just this packet's payload is spoilt.
  std::fill(bytes.begin() + position, bytes.begin() + position + size, 0xFF);
  fixture.bad = folder.file("bad.m4a");
  writeBytes(fixture.bad, bytes);
  // Used as a frame index, which works because the stream's time base is one over its sample rate.
  fixture.silenceStart = damagedPacket["pts"].get<std::int64_t>();
  return fixture;
}

// Returns an empty string on success, otherwise the first mismatch. Both vectors hold one value
// per frame.
std::string silenceInPlaceOfTheRefusedPacket(const DamagedM4a& fixture, const std::vector<float>& damaged,
                                             const std::vector<float>& reference) {
  if (damaged.size() != reference.size()) {
    return std::to_string(damaged.size()) + " frames where the undamaged file has " + std::to_string(reference.size());
  }
  const std::int64_t start = fixture.silenceStart;
  // The range reaches one frame past the silence on either side; those two must be non-zero, which
  // pins down its exact start and length.
  for (std::int64_t i = start - 1; i <= start + DamagedM4a::kSilenceFrames; ++i) {
    const bool silent = i >= start && i < start + DamagedM4a::kSilenceFrames;
    if ((damaged[static_cast<std::size_t>(i)] == 0.0f) != silent) {
      return "frame " + std::to_string(i) + (silent ? " is not silent" : " is silent");
    }
  }
  // AAC frames overlap their neighbours, so the sound just after the gap may differ; comparison
  // resumes at start + 4096.
  for (std::size_t i = static_cast<std::size_t>(start + 4096); i < damaged.size(); ++i) {
    if (std::fabs(damaged[i] - reference[i]) >= 1e-3f) return "frame " + std::to_string(i) + " differs";
  }
  return {};
}

namespace {

// An Ogg page's checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, from 0.
std::uint32_t oggChecksum(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= static_cast<std::uint32_t>(bytes[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// The Vorbis stream with the rate of its identification header (its first page) set to `rate`.
void setVorbisRate(std::vector<std::uint8_t>& ogg, std::uint32_t rate) {
  // Byte 26 of an Ogg page counts its segments, and their lengths follow from byte 27. A 30-byte
  // identification header in one segment gives header = 28 and length = 58.
  const std::size_t segments = ogg.at(26);
  const std::size_t header = 27 + segments;
  std::size_t length = header;
  for (std::size_t i = 0; i < segments; ++i) length += ogg.at(27 + i);
  if (std::memcmp(ogg.data(), "OggS", 4) != 0 || std::memcmp(ogg.data() + header, "\x01vorbis", 7) != 0) {
    throw std::runtime_error("not a Vorbis stream's first page");
  }
  // The rate follows the 7-byte signature, a 4-byte version and a channel byte, lowest byte first:
  // 44100 is stored as 44 AC 00 00.
  for (int i = 0; i < 4; ++i) ogg.at(header + 12 + i) = static_cast<std::uint8_t>(rate >> (8 * i));
  // The checksum is defined over the page with its own field zeroed, so clearing must come before
  // computing. Other pages are unchanged and keep theirs.
  std::fill(ogg.begin() + 22, ogg.begin() + 26, std::uint8_t{0});
  const std::uint32_t crc = oggChecksum(ogg.data(), length);
  for (int i = 0; i < 4; ++i) ogg[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

}  // namespace

// Encodes a quarter second at 48000 Hz, then relabels the rate without resampling: the 12000
// frames remain, and at 96000 Hz they last 0.125 s.
std::filesystem::path makeVorbis(const std::filesystem::path& output, std::uint32_t rate, int channels) {
  if (channels <= 2) {
    makeTone(output, 48000, channels, 0.25, {"-c:a", "libvorbis"});
  } else {
    // Raw samples go to Opus as they are and Opus frames to Vorbis in its own sample format, so
    // that no conversion of ffmpeg's stands between them.
    const std::filesystem::path raw = output.string() + ".f32";
    const std::filesystem::path opus = output.string() + ".opus";
    writeBytes(raw, std::vector<std::uint8_t>(static_cast<std::size_t>(channels) * 12000 * sizeof(float), 0));
    // Mapping family 255 treats the channels as unrelated, without a speaker layout.
    ffmpeg({"-f", "f32le", "-ar", "48000", "-ac", std::to_string(channels), "-i", raw.string(), "-c:a", "libopus",
            "-mapping_family", "255", "-f", "ogg", opus.string()});
    ffmpeg({"-i", opus.string(), "-c:a", "libvorbis", output.string()});
    std::filesystem::remove(raw);
    std::filesystem::remove(opus);
  }
  if (rate != 48000) {
    std::vector<std::uint8_t> bytes = readBytes(output);
    setVorbisRate(bytes, rate);
    writeBytes(output, bytes);
  }
  return output;
}

std::filesystem::path makeChainWithLaterPart(const std::filesystem::path& output, std::uint32_t rate, int channels) {
  // An Ogg chain is one complete stream after another, each with its own headers, so rate and
  // channel count can change midway. The names end in .ogg because ffmpeg picks the container by
  // extension.
  const std::filesystem::path first = makeTone(output.string() + ".first.ogg", 48000, 2, 1.0, {"-c:a", "libvorbis"});
  const std::filesystem::path later = makeVorbis(output.string() + ".later.ogg", rate, channels);
  joinBytes(output, {first, later});
  std::filesystem::remove(first);
  std::filesystem::remove(later);
  return output;
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + file.string());
  // Stream buffer iterators pass on every byte, whitespace included; an empty file gives an empty
  // vector.
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened is caught here too, since its stream stays in the failed
  // state.
  if (!stream) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tessaro::audio_engine::codec::testing
