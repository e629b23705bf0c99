/*
 * Follows a standard decoder through the bytes, each step taking a byte position and most handing
 * on a new one. Tags are skipped first, then a VBR tag is read, a confirmed first frame is sought,
 * and the frames from there are counted into the stream record. The header search is a separate
 * fallback for streams where no frame was counted. Searches confirm a header by a second one at
 * its computed end, while counting relies on clean gaps and plausible side information instead.
 */
#include "rekordbox-addon/audio/mpeg/standard_stream_scan.h"

namespace tessaro::exporter::rekordbox {
namespace {

// Sync, version, layer, rate index, mode, mode extension bits 3 and 2, emphasis.
constexpr std::uint32_t kStreamMask = 0xFFFE0CCFu;

// Each byte gives its low seven bits: 00 00 02 01 is 2 * 128 + 1 = 257.
std::int64_t syncSafe28(const MpegBytes& bytes, std::int64_t position) noexcept {
  std::int64_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 7 | (bytes.at(position + i) & 0x7F);
  return value;
}

bool sizedHeaderAt(const MpegBytes& bytes, std::int64_t position, MpegHeader& header) noexcept {
  // Free-format headers fail here because their end cannot be computed. Positions outside the data
  // read as zeros, which fail the sync test.
  return parseMpegHeader(bytes.bigEndian32(position), header) == kSizedHeader && header.frameBytes > 0;
}

bool anyNonZero(const MpegBytes& bytes, std::int64_t from, std::int64_t to) noexcept {
  for (std::int64_t i = from; i < to; ++i) {
    if (bytes.at(i) != 0) return true;
  }
  return false;
}

// The checks a Layer III decoder makes of a frame's side information.
bool sideInformationPasses(const MpegBytes& bytes, std::int64_t frame, const MpegHeader& header,
                           std::int64_t byteLimit) noexcept {
  const bool mpeg1 = header.version == 1;
  const bool mono = header.channelMode == 3;
  // Side information starts after the four header bytes, and two bytes later when a CRC is
  // present.
  BitReader bits(bytes, (frame + (header.crcPresent ? 6 : 4)) * 8, byteLimit);
  // Passes over the fields shared by the granules. With the 59 bits per granule and channel read
  // below, MPEG-1 stereo comes to 20 + 4 * 59 = 256 bits, exactly its 32 bytes.
  bits.skip(mpeg1 ? (mono ? 18 : 20) : (mono ? 9 : 10));
  const int granules = mpeg1 ? 2 : 1;
  const int channels = mono ? 1 : 2;
  for (int granule = 0; granule < granules; ++granule) {
    for (int channel = 0; channel < channels; ++channel) {
      bits.skip(12);
      // The field counts pairs of spectral lines, and a granule has 576 lines, so 288 is the
      // largest valid value.
      if (bits.read(9) > 288) return false;
      bits.skip(mpeg1 ? 8 + 4 : 8 + 9);
      if (bits.read(1) == 1) {
        // Block type 0 is reserved when window switching is signalled.
        if (bits.read(2) == 0) return false;
        bits.skip(20);
      } else {
        // Both branches must consume 22 bits after the flag, or the following channel would be
        // read out of step.
        bits.skip(22);
      }
      bits.skip(mpeg1 ? 3 : 2);
    }
  }
  return true;
}

void countFrame(Mp3StreamInfo& stream, std::int64_t offset) noexcept {
  if (stream.firstFrameOffset < 0) stream.firstFrameOffset = offset;
  stream.lastFrameOffset = offset;
  ++stream.frameCount;
}

}  // namespace

std::int64_t skipId3v2Tags(const MpegBytes& bytes, std::int64_t position) noexcept {
  while (position >= 0 && position <= bytes.length() - 10 && bytes.hasTag(position, "ID3") &&
         bytes.at(position + 3) != 0xFF && bytes.at(position + 4) != 0xFF && bytes.at(position + 6) < 0x80 &&
         bytes.at(position + 7) < 0x80 && bytes.at(position + 8) < 0x80 && bytes.at(position + 9) < 0x80) {
    const std::int64_t size = syncSafe28(bytes, position + 6);
    // The stored size leaves out the 10-byte tag header: size 257 at position 0 leads to 267, or
    // 277 with a version 4 footer.
    std::int64_t next = position + 10 + size;
    const std::uint8_t flags = bytes.at(position + 5);
    if (bytes.at(position + 3) == 4 && (flags & 0x10) != 0) {
      const std::int64_t extended = syncSafe28(bytes, position + 10);
      // An extended header size outside 4 to the tag size makes the scan ignore the footer flag.
      const bool badExtendedHeader = (flags & 0x40) != 0 && (extended < 4 || extended > size);
      if (!badExtendedHeader) next += 10;
    }
    position = next;
  }
  return position;
}

std::string readEncoderString(const MpegBytes& bytes, std::int64_t position) {
  std::string text;
  for (std::int64_t i = position; i < position + 9 && i >= 0 && i < bytes.length(); ++i) {
    const std::uint8_t byte = bytes.at(i);
    if (byte == 0) break;
    if (byte < 0x20 || byte > 0x7E) return {};
    text.push_back(static_cast<char>(byte));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::int64_t parseVbrTag(const MpegBytes& bytes, std::int64_t position, Mp3StreamInfo& stream) {
  MpegHeader header;
  const int parsed = parseMpegHeader(bytes.bigEndian32(position), header);
  if (parsed == kInvalidHeader || header.layer != 3) return position;
  // A free-format frame has no known size, so the returned position stays at the frame even when
  // the tag has counts.
  const std::int64_t size = parsed == kSizedHeader ? header.frameBytes : 0;
  const std::int64_t x = position + 4 + sideInformationBytes(header);

  const bool infoTag = bytes.hasTag(x, "Info");
  if (infoTag || bytes.hasTag(x, "Xing")) {
    stream.tagKind = infoTag ? 2 : 1;
    stream.tagOffset = position;
    const std::uint32_t flags = bytes.bigEndian32(x + 4);
    // The optional fields are packed, so q advances only over those whose flag is set. With all
    // four present the encoder string starts at x + 120.
    std::int64_t q = x + 8;
    if ((flags & 1) != 0) {
      stream.tagFrames = bytes.bigEndian32(q);
      stream.hasFrameCount = true;
      q += 4;
    }
    if ((flags & 2) != 0) {
      stream.tagBytes = bytes.bigEndian32(q);
      stream.hasByteCount = true;
      q += 4;
    }
    // A byte count far below the data that follows means the counts describe another stream.
    if (bytes.length() > position + 4) {
      const std::int64_t rest = bytes.length() - position - 4;
      const std::int64_t tagBytes = stream.tagBytes;
      // With 1000000 bytes following and a count of 900000, the gap of 100000 exceeds 56250 and
      // the frame count is dropped. The byte count stays, so the tag frame is still skipped below.
      if (tagBytes != 0 && tagBytes < rest && rest - tagBytes > tagBytes / 16) stream.tagFrames = 0;
    }
    if ((flags & 4) != 0) q += 100;
    if ((flags & 8) != 0) q += 4;
    stream.encoder = readEncoderString(bytes, q);
    if (bytes.hasTag(q, "LAME") || bytes.hasTag(q, "Lavf") || bytes.hasTag(q, "Lavc")) {
      const std::uint32_t delays = bytes.bigEndian24(q + 21);
      // The 24 bits hold two 12-bit numbers: 0x2403E8 is delay 576 and padding 1000.
      stream.encoderDelay = static_cast<std::int32_t>(delays >> 12);
      stream.encoderPadding = static_cast<std::int32_t>(delays & 0xFFF);
      stream.gaplessTrimSamples = stream.encoderDelay + 529;
    }
  }
  // The VBRI position is fixed, whatever the channel mode. This test runs last, so a match
  // replaces the kind and counts set above.
  if (bytes.hasTag(position + 36, "VBRI") && bytes.bigEndian16(position + 40) == 1) {
    stream.tagKind = 3;
    stream.tagOffset = position;
    stream.tagBytes = bytes.bigEndian32(position + 46);
    stream.tagFrames = bytes.bigEndian32(position + 50);
    stream.hasFrameCount = true;
    stream.hasByteCount = true;
  }
  // A tag with neither count leaves the position on its own frame, which is then scanned like any
  // other.
  return stream.tagFrames != 0 || stream.tagBytes != 0 ? position + size : position;
}

std::int64_t findFirstFrame(const MpegBytes& bytes, std::int64_t start) noexcept {
  const std::int64_t length = bytes.length();
  for (std::int64_t i = 0; i < 65536; ++i) {
    const std::int64_t position = start + i;
    if (position < 0 || position > length - 4) return -1;
    MpegHeader header;
    if (!sizedHeaderAt(bytes, position, header)) continue;
    const std::int64_t next = position + header.frameBytes;
    MpegHeader following;
    // Bitrate and padding lie outside the mask, so neighbouring frames of a variable-bitrate
    // stream still match.
    if (next >= 0 && next <= length - 4 && sizedHeaderAt(bytes, next, following) &&
        (bytes.bigEndian32(position) & kStreamMask) == (bytes.bigEndian32(next) & kStreamMask)) {
      return position;
    }
  }
  return start;
}

void countDecodableFrames(const MpegBytes& bytes, std::int64_t position, Mp3StreamInfo& stream) noexcept {
  const std::int64_t length = bytes.length();
  while (position < length) {
    std::int64_t i = position;
    MpegHeader header;
    bool found = false;
    for (; i <= length - 4; ++i) {
      if (sizedHeaderAt(bytes, i, header)) {
        found = true;
        break;
      }
    }
    const std::int64_t end = found ? i + header.frameBytes : 0;
    if (found && end <= length) {
      // Only zero bytes may separate a frame from the end of the previous one. A frame that fails
      // is not counted, yet the scan still resumes at its end.
      if (!anyNonZero(bytes, position, i) && (header.layer != 3 || sideInformationPasses(bytes, i, header, end))) {
        countFrame(stream, i);
      }
      position = end;
      continue;
    }
    // The data ends inside the search or inside the frame found: a truncated last frame counts
    // unless a trailing tag starts where the scan stands.
    const bool trailingTag = (bytes.hasTag(position, "TAG") && length - position >= 128) ||
                             (bytes.hasTag(position, "APETAGEX") && length - position >= 32);
    if (!trailingTag && found && !anyNonZero(bytes, position, i) &&
        (header.layer != 3 || sideInformationPasses(bytes, i, header, length))) {
      countFrame(stream, i);
    }
    return;
  }
}

MpegHeader searchFrameHeader(const MpegBytes& bytes, std::int64_t from) noexcept {
  const std::int64_t length = bytes.length();
  for (std::int64_t offset = from; offset <= length - 4; ++offset) {
    MpegHeader header;
    if (offset < 0 || !sizedHeaderAt(bytes, offset, header)) continue;
    const std::int64_t next = offset + header.frameBytes;
    // A header whose frame ends exactly with the data has no successor to confirm it; accepting it
    // covers a single-frame stream, for which findFirstFrame gives -1.
    if (next == length) return header;
    MpegHeader following;
    if (next <= length - 4 && sizedHeaderAt(bytes, next, following) &&
        (bytes.bigEndian32(offset) & kStreamMask) == (bytes.bigEndian32(next) & kStreamMask)) {
      return header;
    }
  }
  return MpegHeader{};
}

}  // namespace tessaro::exporter::rekordbox
