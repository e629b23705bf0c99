/*
 * Walks the chunks of a WAV or AIFF file to find where its samples lie, then serves them as float
 * frames read straight from that place. Opening goes in stages: the chunk scan yields a position
 * and format or a refusal in words, FFmpeg's view of the file is compared with it, and only then
 * is the PcmFile filled in. Reading goes piece by piece through a stack buffer, puts silence where
 * bytes are missing and converts into the caller's two planes. The one field that reading changes
 * is the atomic count of non-finite samples.
 */
#include "engine/codec/pcm/pcm_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/codec/decoding/finite_samples.h"
#include "engine/codec/pcm/pcm_probe.h"
#include "engine/codec/pcm/pcm_scan.h"
#include "engine/codec/ffmpeg/source_file.h"

namespace tessaro::audio_engine::codec {
namespace {

constexpr std::int64_t kMaxReadBytes = 1073741824;
// Size of the stack buffer in read. With 4-byte frames a piece holds 8192 of them; with 6-byte
// frames it holds 5461 and the last 2 bytes stay idle.
constexpr std::size_t kPieceBytes = 32768;
// Longest file accepted, two hours: 345600000 frames at 48000 Hz.
constexpr std::int64_t kCapSeconds = 7200;
// Bytes 28 to 39 of an extensible fmt chunk have to equal these before the four bytes ahead of
// them are taken as the format tag.
constexpr std::uint8_t kExtensibleGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                  0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Each byte is widened to unsigned before its shift: as a plain int, a top byte of 0x80 or more
// moved up by 24 would not fit.
std::uint32_t le32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint32_t be32(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}
std::uint16_t be16(const std::uint8_t* b) { return static_cast<std::uint16_t>((b[0] << 8) | b[1]); }

// Reads exactly length bytes at offset; false on any shortfall.
bool readExactly(const media::HeldFile& file, std::int64_t offset, std::uint8_t* buffer, std::size_t length) {
  return file.readUpTo(offset, buffer, length) == length;
}

// What the scan found, and where the bytes lie that tell it: a change that leaves them alone leaves
// the samples where the scan found them.
struct Scanned {
  PcmScan scan;
  std::vector<media::HeldFile::Range> layout;
};

using ScanResult = std::variant<Scanned, std::string>;

// Walks on past the samples instead of stopping there, so that a second data chunk further back is
// still seen and refused. The first fmt chunk counts and has to come before the data; later ones
// are passed over like unknown chunks.
ScanResult scanWav(const media::HeldFile& file, std::int64_t fileSize) {
  Scanned scanned;
  bool formatSeen = false;
  std::uint32_t tag = 0;
  std::uint16_t channels = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
  int dataChunks = 0;
  PcmScan scan;
  std::int64_t position = 12;
  while (position + 8 <= fileSize) {
    std::uint8_t header[8];
    // A header that cannot be read ends the walk without a refusal of its own; what was found up
    // to here decides below.
    if (!readExactly(file, position, header, sizeof header)) break;
    const std::uint32_t size = le32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0 && !formatSeen) {
      std::uint8_t fields[40] = {};
      // At most 40 bytes are read. In a fmt chunk of 16 or 18 bytes the rest of fields stays zero.
      const std::size_t wanted = std::min<std::size_t>(size, sizeof fields);
      if (size < 16 || !readExactly(file, position + 8, fields, wanted)) return "a malformed fmt chunk";
      tag = le16(fields);
      if (tag == 0xFFFE) {
        if (size < 40 || std::memcmp(fields + 28, kExtensibleGuidTail, sizeof kExtensibleGuidTail) != 0) {
          return "an unknown subformat";
        }
        // The tag is read four bytes wide here, so anything set in its upper half makes it match
        // neither 1 nor 3 below.
        tag = le32(fields + 24);
      }
      channels = le16(fields + 2);
      blockAlign = le16(fields + 12);
      bits = le16(fields + 14);
      formatSeen = true;
      scanned.layout.push_back({position, 8 + static_cast<std::int64_t>(wanted)});
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (++dataChunks > 1) return "more than one data chunk";
      if (!formatSeen) return "data before its format";
      if (size == 0 || size == 0xFFFFFFFFu) return "a data chunk of unknown size";
      // Summed in 64 bits, so a size near 4 GiB cannot wrap. Data that ends exactly at the file's
      // end passes.
      if (position + 8 + std::int64_t{size} > fileSize) return "a data chunk past the end of the file";
      scan.dataOffset = position + 8;
      scan.dataLength = size;
      // Only the chunk's header counts as layout; the samples behind it are covered by the
      // fingerprint that openPcmFile asks for.
      scanned.layout.push_back({position, 8});
    }
    // An odd size is followed by one pad byte, so a chunk of 5 bytes moves the position on by 14.
    // Without it every later header would be read one byte early.
    position += 8 + std::int64_t{size} + (size & 1);
  }
  if (!formatSeen) return "no fmt chunk";
  if (dataChunks == 0) return "no data chunk";
  std::optional<PcmFormat> format;
  // Tag 1 is integer PCM and tag 3 is floating point. A width not listed, such as 20 bits, leaves
  // format empty and the file is refused.
  if (tag == 1) {
    if (bits == 8) format = PcmFormat::u8;
    if (bits == 16) format = PcmFormat::s16le;
    if (bits == 24) format = PcmFormat::s24le;
    if (bits == 32) format = PcmFormat::s32le;
  } else if (tag == 3) {
    if (bits == 32) format = PcmFormat::f32le;
    if (bits == 64) format = PcmFormat::f64le;
  }
  if (!format) return "not plain PCM";
  // Samples have to be packed without gaps: 24-bit stereo needs 6 bytes a frame, so a file that
  // keeps such samples in 4-byte slots, 8 bytes a frame, is refused.
  if (blockAlign != channels * pcmSampleBytes(*format)) return "another block alignment";
  scan.format = *format;
  scan.channels = channels;
  scanned.scan = scan;
  return scanned;
}

// The compression type is looked at for AIFC alone; plain AIFF always takes the big-endian branch,
// which returns in every case.
std::optional<PcmFormat> aiffFormat(bool aifc, const std::uint8_t* compression, std::uint16_t bits) {
  auto is = [&](const char* type) { return std::memcmp(compression, type, 4) == 0; };
  if (!aifc || is("NONE") || is("twos")) {
    // Widths round up to whole bytes: 12 bits give (12 + 7) / 8 = 2 and are read as 16-bit
    // samples. A width of 0 gives 0 and is refused.
    switch ((bits + 7) / 8) {
      case 1: return PcmFormat::s8;
      case 2: return PcmFormat::s16be;
      case 3: return PcmFormat::s24be;
      case 4: return PcmFormat::s32be;
      default: return std::nullopt;
    }
  }
  if (is("sowt") && bits == 16) return PcmFormat::s16le;
  if ((is("fl32") || is("FL32")) && bits == 32) return PcmFormat::f32be;
  if ((is("fl64") || is("FL64")) && bits == 64) return PcmFormat::f64be;
  return std::nullopt;
}

ScanResult scanAiff(const media::HeldFile& file, std::int64_t fileSize, std::uint32_t formSize, bool aifc) {
  // Chunks have to start within the FORM chunk, whose size leaves out its own 8-byte header, and
  // within the file. A FORM size of 4 covers just the form type, gives 12 and leaves no room for a
  // chunk.
  const std::int64_t scanEnd = std::min<std::int64_t>(std::int64_t{formSize} + 8, fileSize);
  if (scanEnd <= 12) return "not one COMM and one SSND chunk";
  Scanned scanned;
  int commChunks = 0;
  int soundChunks = 0;
  PcmScan scan;
  std::int64_t position = 12;
  while (position < scanEnd && position + 8 <= fileSize) {
    std::uint8_t header[8];
    if (!readExactly(file, position, header, sizeof header)) break;
    const std::uint32_t size = be32(header + 4);
    if (std::memcmp(header, "COMM", 4) == 0) {
      // COMM holds channels, frame count, sample width and rate in 18 bytes; AIFC adds the
      // four-byte compression type at offset 18. The frame count is not used, as the length comes
      // from the sound chunk.
      const std::size_t wanted = aifc ? 22 : 18;
      std::uint8_t fields[22] = {};
      if (size < wanted || !readExactly(file, position + 8, fields, wanted)) return "a malformed COMM chunk";
      ++commChunks;
      scan.channels = be16(fields);
      const std::optional<PcmFormat> format = aiffFormat(aifc, fields + 18, be16(fields + 6));
      if (!format) return "not plain PCM";
      scan.format = *format;
      scanned.layout.push_back({position, 8 + static_cast<std::int64_t>(wanted)});
    } else if (std::memcmp(header, "SSND", 4) == 0) {
      std::uint8_t offset[4];
      if (size < 8 || !readExactly(file, position + 8, offset, sizeof offset)) return "a malformed SSND chunk";
      if (position + 8 + std::int64_t{size} > fileSize) return "a sound chunk past the end of the file";
      ++soundChunks;
      // The samples start behind the 8-byte chunk header, the 8 bytes of offset and block size,
      // and the offset itself. For a chunk at 100 with size 1008 and offset 4 they start at 120
      // and take 996 bytes.
      scan.dataOffset = position + 16 + be32(offset);
      scan.dataLength = std::int64_t{size} - 8 - be32(offset);
      scanned.layout.push_back({position, 16});
    }
    position += 8 + std::int64_t{size} + (size & 1);
  }
  // COMM and SSND may come in either order, so their number is judged after the walk. When one
  // repeats, the later values have replaced the earlier ones, but the file is refused here anyway.
  if (commChunks != 1 || soundChunks != 1) return "not one COMM and one SSND chunk";
  // An offset larger than the chunk makes the length negative, which is caught here too.
  if (scan.dataLength <= 0) return "no sound data";
  scanned.scan = scan;
  return scanned;
}

// The chunks of a WAV or AIFF file of the given size.
ScanResult scanFile(const media::HeldFile& file, std::uint64_t size) {
  const auto fileSize = static_cast<std::int64_t>(size);
  std::uint8_t header[12];
  if (fileSize < 12 || !readExactly(file, 0, header, sizeof header)) return "too short";
  if (std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0) return scanWav(file, fileSize);
  if (std::memcmp(header, "FORM", 4) == 0 &&
      (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0)) {
    return scanAiff(file, fileSize, be32(header + 4), std::memcmp(header + 8, "AIFC", 4) == 0);
  }
  return "neither WAV nor AIFF";
}

// The scales are 1/128, 1/32768 and 1/2^31. Being powers of two, they add no rounding of their
// own, and the lowest integer of each width becomes exactly -1.
constexpr float kScale8 = 0.0078125f;
constexpr float kScale16 = 0.000030517578125f;
constexpr float kScale31 = 4.656612873077393e-10f;

float sampleAt(PcmFormat format, const std::uint8_t* b) {
  switch (format) {
    case PcmFormat::u8: return static_cast<float>(int{b[0]} - 128) * kScale8;
    case PcmFormat::s8: return static_cast<float>(static_cast<std::int8_t>(b[0])) * kScale8;
    case PcmFormat::s16le: return static_cast<float>(static_cast<std::int16_t>(le16(b))) * kScale16;
    case PcmFormat::s16be: return static_cast<float>(static_cast<std::int16_t>(be16(b))) * kScale16;
    case PcmFormat::s24le: {
      // The three bytes go to the top of the word, so the sample's sign bit becomes the word's and
      // the 32-bit scale fits. Bytes 00 00 80 give 0x80000000, which is -1.
      const std::uint32_t word = (std::uint32_t{b[0]} << 8) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 24);
      return static_cast<float>(static_cast<std::int32_t>(word)) * kScale31;
    }
    case PcmFormat::s24be: {
      const std::uint32_t word = (std::uint32_t{b[2]} << 8) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[0]} << 24);
      return static_cast<float>(static_cast<std::int32_t>(word)) * kScale31;
    }
    case PcmFormat::s32le: return static_cast<float>(static_cast<std::int32_t>(le32(b))) * kScale31;
    case PcmFormat::s32be: return static_cast<float>(static_cast<std::int32_t>(be32(b))) * kScale31;
    case PcmFormat::f32le:
    case PcmFormat::f32be: {
      const std::uint32_t bits = format == PcmFormat::f32le ? le32(b) : be32(b);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case PcmFormat::f64le:
    case PcmFormat::f64be: {
      std::uint64_t bits = 0;
      // Byte i of the value lands at bit 8 * i, so a big-endian sample is picked from its last
      // byte backwards.
      for (int i = 0; i < 8; ++i) bits |= std::uint64_t{b[format == PcmFormat::f64le ? i : 7 - i]} << (8 * i);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return static_cast<float>(value);
    }
  }
  return 0.0f;
}

// sampleAt for 16-bit little-endian frames, in a loop without the format switch: the usual WAV.
// Stereo goes four frames at a time where SSE2 is there: a frame read as one 32-bit lane holds the
// left sample in its low half and the right one in its high half, each converted exactly as alone.
void convertS16le(const std::uint8_t* bytes, std::int64_t frames, std::int32_t channels, float* left, float* right) {
  if (channels == 2) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kScale16);
    // Runs while four whole frames remain: of 10 frames it takes 8, and the loop after it takes
    // the other 2.
    for (; i + 4 <= frames; i += 4) {
      // The unaligned load is needed because the bytes come from a plain byte buffer with no
      // alignment promised.
      const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * i));
      // Shifting up and then arithmetically down extends the sign of the low half. A lane of
      // 0xFFFF0001 gives 1 on the left and, by the single shift below, -1 on the right.
      const __m128i lows = _mm_srai_epi32(_mm_slli_epi32(lanes, 16), 16);
      const __m128i highs = _mm_srai_epi32(lanes, 16);
      _mm_storeu_ps(left + i, _mm_mul_ps(_mm_cvtepi32_ps(lows), scale));
      _mm_storeu_ps(right + i, _mm_mul_ps(_mm_cvtepi32_ps(highs), scale));
    }
#endif
    for (; i < frames; ++i) {
      left[i] = static_cast<float>(static_cast<std::int16_t>(le16(bytes + 4 * i))) * kScale16;
      right[i] = static_cast<float>(static_cast<std::int16_t>(le16(bytes + 4 * i + 2))) * kScale16;
    }
    return;
  }
  const std::int64_t step = 2 * static_cast<std::int64_t>(channels);
  for (std::int64_t i = 0; i < frames; ++i) {
    const std::uint8_t* at = bytes + i * step;
    const float l = static_cast<float>(static_cast<std::int16_t>(le16(at))) * kScale16;
    left[i] = l;
    right[i] = channels == 2 ? static_cast<float>(static_cast<std::int16_t>(le16(at + 2))) * kScale16 : l;
  }
}

// Gives the null result along with the text, so that each refusal in openPcmFile is a single
// return.
std::shared_ptr<PcmFile> refuse(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return nullptr;
}

}  // namespace

// The first short read ends the loop without a retry, and everything from the first missing byte
// to the end of the request is filled, including calls not yet made.
bool PcmFile::readFilled(std::int64_t offset, std::int64_t length, std::uint8_t* buffer, std::uint8_t fill) const noexcept {
  std::int64_t done = 0;
  while (done < length) {
    const std::int64_t wanted = std::min(length - done, kMaxReadBytes);
    const std::size_t got = file_->readUpTo(offset + done, buffer + done, static_cast<std::size_t>(wanted));
    done += static_cast<std::int64_t>(got);
    if (got < static_cast<std::size_t>(wanted)) {
      std::memset(buffer + done, fill, static_cast<std::size_t>(length - done));
      return false;
    }
  }
  return true;
}

bool PcmFile::readBytes(std::int64_t offset, std::int64_t length, std::uint8_t* buffer) const noexcept {
  return readFilled(offset, length, buffer, 0);
}

bool PcmFile::read(std::int64_t start, std::int64_t count, float* left, float* right) const noexcept {
  if (count <= 0) return true;
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  // Compares before adding, so a start near the top of the range cannot overflow. With 1000
  // frames, start 900 and count 200, 900 is over 800 and the end is 1000.
  const std::int64_t end = start > frames_ - count ? frames_ : start + count;
  if (first >= end) return true;
  // Bytes that cannot be read become silence: the zero sample of an unsigned format is 0x80.
  const std::uint8_t fill = format_ == PcmFormat::u8 ? 0x80 : 0x00;
  const auto frameBytes = static_cast<std::int64_t>(bytesPerFrame_);
  // Pieces are whole frames, so no sample is split between two reads.
  const std::int64_t pieceFrames = std::max<std::int64_t>(static_cast<std::int64_t>(kPieceBytes) / frameBytes, 1);
  const int sampleBytes = pcmSampleBytes(format_);
  const bool floating = format_ == PcmFormat::f32le || format_ == PcmFormat::f32be || format_ == PcmFormat::f64le ||
                        format_ == PcmFormat::f64be;
  std::array<std::uint8_t, kPieceBytes> buffer;
  bool complete = true;
  for (std::int64_t frame = first; frame < end; frame += pieceFrames) {
    const std::int64_t frames = std::min(pieceFrames, end - frame);
    // A failed piece does not stop the loop: later pieces are still tried, and the result stays
    // false.
    complete &= readFilled(dataOffset_ + frame * frameBytes, frames * frameBytes, buffer.data(), fill);
    // Output is indexed from the requested start, not from the first frame that exists: with start
    // -10, frame 0 goes to element 10.
    float* leftOut = left + (frame - start);
    float* rightOut = right + (frame - start);
    if (format_ == PcmFormat::s16le) {
      convertS16le(buffer.data(), frames, channels_, leftOut, rightOut);
      continue;
    }
    for (std::int64_t i = 0; i < frames; ++i) {
      const std::uint8_t* at = buffer.data() + i * frameBytes;
      const float l = sampleAt(format_, at);
      leftOut[i] = l;
      rightOut[i] = channels_ == 2 ? sampleAt(format_, at + sampleBytes) : l;
    }
    // Integer samples cannot be NaN or infinite, so only the float formats pay for this pass.
    if (floating) {
      const auto n = static_cast<std::size_t>(frames);
      const std::size_t replaced = zeroNonFinite(leftOut, n) + zeroNonFinite(rightOut, n);
      if (replaced > 0) nonFinite_.fetch_add(replaced);
    }
  }
  return complete;
}

std::shared_ptr<PcmFile> openPcmFile(const std::string& path, std::int32_t rate, std::string* reason) {
  std::shared_ptr<const media::HeldFile> held;
  // Opening may throw, while callers are promised a null result with a reason.
  try {
    held = holdSourceFile(path).held;
  } catch (...) {
    return refuse(reason, "cannot open the file");
  }
  if (!held) return refuse(reason, "cannot open the file");
  return openPcmFile(std::move(held), rate, reason);
}

std::shared_ptr<PcmFile> openPcmFile(std::shared_ptr<const media::HeldFile> held, std::int32_t rate, std::string* reason) {
  auto file = std::shared_ptr<PcmFile>(new PcmFile());
  file->file_ = std::move(held);
  const std::optional<std::uint64_t> size = file->file_->currentSize();
  if (!size) return refuse(reason, "cannot read its size");
  // The chunk scan comes first because it needs only a few small reads; FFmpeg is started just for
  // files that pass it.
  ScanResult scanned = scanFile(*file->file_, *size);
  if (auto* refusal = std::get_if<std::string>(&scanned)) return refuse(reason, std::move(*refusal));
  const PcmScan scan = std::get<Scanned>(scanned).scan;
  if (scan.channels != 1 && scan.channels != 2) return refuse(reason, "more than two channels");

  try {
    // The probe gets the same held file as the scan, so both judge the same open file and not
    // whatever the path names by now.
    detail::Probe probe(file->file_);
    if (std::optional<std::string> mismatch = probe.mismatch(scan, rate)) return refuse(reason, std::move(*mismatch));
  } catch (const std::exception& error) {
    return refuse(reason, std::string("FFmpeg cannot open it: ") + error.what());
  } catch (...) {
    return refuse(reason, "FFmpeg cannot open it: ");
  }

  const auto frameBytes = static_cast<std::uint64_t>(scan.channels * pcmSampleBytes(scan.format));
  // Rounds down, so a cut-off last frame is left out: 1003 bytes of 4-byte frames make 250 frames
  // and 3 bytes are never handed out as samples.
  const std::int64_t frames = scan.dataLength / static_cast<std::int64_t>(frameBytes);
  if (frames == 0) return refuse(reason, "no whole frame");
  if (frames > std::int64_t{rate} * kCapSeconds) return refuse(reason, "longer than the decoder's cap");
  file->format_ = scan.format;
  file->channels_ = scan.channels;
  file->rate_ = rate;
  file->dataOffset_ = scan.dataOffset;
  file->bytesPerFrame_ = frameBytes;
  file->frames_ = frames;
  // Reads go to where the scan found the samples: a change that moves them must not be read on,
  // nor one that alters samples already read.
  file->file_->relyOn(std::get<Scanned>(scanned).layout);
  file->file_->fingerprintReadsOf({scan.dataOffset, scan.dataLength});
  return file;
}

// Rests on the chunk scan alone, without FFmpeg or the channel limit, so it can give a range for a
// six-channel file that openPcmFile refuses. Chunks that do not describe plain PCM give none.
std::optional<media::HeldFile::Range> pcmAudioOf(const media::HeldFile& file) noexcept {
  try {
    const ScanResult scanned = scanFile(file, file.size());
    if (const auto* found = std::get_if<Scanned>(&scanned)) return media::HeldFile::Range{found->scan.dataOffset,
                                                                                            found->scan.dataLength};
  } catch (...) {
    // Without memory for the scan the file shows no audio.
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::codec
