// Codec of the song structure ("PSSI"), whose song block may be stored masked.
#include <algorithm>

#include "rekordbox-addon/anlz/bytes/byte_reader.h"
#include "rekordbox-addon/anlz/codecs/section_body_codecs.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr std::uint32_t kPhraseBytes = 24;
constexpr std::size_t kSongFixedBytes = 6;  // entry size and count before the song block
// A plain block starts with the mood (1 to 3); masked data never reads that low there.
constexpr std::uint16_t kHighestPlainMood = 20;

void putExactly(const Bytes& bytes, std::size_t size, ByteWriter& out) {
  if (bytes.size() == size) {
    out.putBytes(bytes);
  } else {
    out.putZeros(size);
  }
}

}  // namespace

const std::array<std::uint8_t, 19> songMask = {0xCB, 0xE1, 0xEE, 0xFA, 0xE5, 0xEE, 0xAD, 0xEE, 0xE9, 0xD2,
                                               0xE9, 0xEB, 0xE1, 0xE9, 0xF3, 0xE8, 0xE9, 0xF4, 0xE1};

void applySongMask(std::span<std::uint8_t> block, std::uint16_t count) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] ^= static_cast<std::uint8_t>(songMask[i % songMask.size()] + count);
  }
}

SongStructure decodeSongStructure(BodyBytes body) {
  ByteReader header(body);
  header.skip(4);  // entry size, always 24
  const std::uint16_t count = header.readU16();
  Bytes block = header.take(body.size() > kSongFixedBytes ? body.size() - kSongFixedBytes : 0);

  SongStructure song;
  song.masked = block.size() >= 2 && ((std::uint16_t{block[0]} << 8) | block[1]) > kHighestPlainMood;
  if (song.masked) applySongMask(block, count);

  ByteReader in(block);
  song.mood = in.readU16();
  song.reserved6 = in.take(6);
  song.endBeat = in.readU16();
  song.reserved2 = in.take(2);
  song.bank = in.readU8();
  song.reserved1 = in.take(1);
  // No more phrases than the block completes, whatever the count says: phrases beyond it would be
  // zeros made from nothing, up to 65535 of them from a few bytes.
  const std::size_t phrases = std::min<std::size_t>(count, in.remaining() / kPhraseBytes);
  song.entries.reserve(phrases);
  for (std::size_t i = 0; i < phrases; ++i) {
    Phrase phrase;
    phrase.index = in.readU16();
    phrase.beat = in.readU16();
    phrase.kind = in.readU16();
    in.skip(1);
    phrase.k1 = in.readU8();
    in.skip(1);
    phrase.k2 = in.readU8();
    in.skip(1);
    phrase.b = in.readU8();
    phrase.beat2 = in.readU16();
    phrase.beat3 = in.readU16();
    phrase.beat4 = in.readU16();
    in.skip(1);
    phrase.k3 = in.readU8();
    in.skip(1);
    phrase.fill = in.readU8();
    phrase.beatFill = in.readU16();
    song.entries.push_back(phrase);
  }
  return song;
}

void encodeSongStructure(const SongStructure& song, ByteWriter& out) {
  requireShortCount(song.entries.size(), "a song structure");
  const auto count = static_cast<std::uint16_t>(song.entries.size());
  Bytes block;
  block.reserve(14 + song.entries.size() * kPhraseBytes);
  ByteWriter blockOut(block);
  blockOut.putU16(song.mood);
  putExactly(song.reserved6, 6, blockOut);
  blockOut.putU16(song.endBeat);
  putExactly(song.reserved2, 2, blockOut);
  blockOut.putU8(song.bank);
  putExactly(song.reserved1, 1, blockOut);
  for (const Phrase& phrase : song.entries) {
    blockOut.putU16(phrase.index);
    blockOut.putU16(phrase.beat);
    blockOut.putU16(phrase.kind);
    blockOut.putU8(0);
    blockOut.putU8(phrase.k1);
    blockOut.putU8(0);
    blockOut.putU8(phrase.k2);
    blockOut.putU8(0);
    blockOut.putU8(phrase.b);
    blockOut.putU16(phrase.beat2);
    blockOut.putU16(phrase.beat3);
    blockOut.putU16(phrase.beat4);
    blockOut.putU8(0);
    blockOut.putU8(phrase.k3);
    blockOut.putU8(0);
    blockOut.putU8(phrase.fill);
    blockOut.putU16(phrase.beatFill);
  }
  if (song.masked) applySongMask(block, count);
  out.putU32(kPhraseBytes);
  out.putU16(count);
  out.putBytes(block);
}

}  // namespace tessaro::exporter::rekordbox
