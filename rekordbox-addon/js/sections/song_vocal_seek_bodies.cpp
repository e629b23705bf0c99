/*
 * Converts four kinds of section bodies between JavaScript objects and the C++ document structs,
 * in both directions. The reading functions fetch properties by name, fall back to a default for
 * what is absent, and cut numbers down to the width of their field. The writing functions set the
 * same property names on an object the caller supplies, so what one of them writes its reading
 * counterpart can take back. List lengths are checked against a limit before any element is read.
 */
#include "rekordbox-addon/js/sections/song_vocal_seek_bodies.h"

#include <cmath>

#include "rekordbox-addon/anlz/framing/anlz_limits.h"
#include "rekordbox-addon/js/readers/property_readers.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

// The 20 equals the summed widths at which an entry's values are read below: 4 + 4 + 2 + 2 + 4 + 2
// + 2 bytes. The division rounds down, so a remainder shorter than one entry adds nothing to the
// limit.
constexpr std::uint64_t kMaxSeekEntries = (kMaxStoredLength - 32) / 20;
// A power of two, so the double is exact. The largest 64-bit count, 2^64 - 1, has no exact double
// and would itself round up to this value.
constexpr double kTwoTo64 = 18446744073709551616.0;

// The cast keeps the low 16 bits, so 65537 is stored as 1. The fallback goes through the same cast
// and must fit 16 bits to arrive unchanged.
std::uint16_t plainU16(const Napi::Object& object, const char* key, std::uint32_t fallback) {
  return static_cast<std::uint16_t>(getUint32Or(object, key, fallback));
}

// Keeps the low 8 bits: 300 is stored as 44, 256 as 0.
std::uint8_t plainU8(const Napi::Object& object, const char* key) {
  return static_cast<std::uint8_t>(getUint32Or(object, key, 0));
}

// Presence decides, not the value: a key that exists but holds undefined still goes to
// bufferBytes, and an absent key gives empty bytes.
Bytes bytesOf(const Napi::Object& object, const char* key) {
  return object.Has(key) ? bufferBytes(object.Get(key)) : Bytes();
}

// Below 0 (and NaN) stores 0, from 2^64 on the largest count.
std::uint64_t sampleCountOf(double value) {
  // Written as a negation because comparisons with NaN are false; `value <= 0` would let NaN
  // through to the cast, which is undefined for it.
  if (!(value > 0)) return 0;
  // Infinity ends here too. Converting a double this large to a 64-bit integer is undefined, so
  // the test must come before the cast.
  if (value >= kTwoTo64) return ~std::uint64_t{0};
  // Fractions are dropped: 1.9 becomes 1 and 0.5 becomes 0.
  return static_cast<std::uint64_t>(std::trunc(value));
}

// JavaScript numbers are doubles, which hold 8-, 16- and 32-bit fields exactly; a 64-bit count may
// lose low bits.
void setNumber(Napi::Env env, Napi::Object& target, const char* key, double value) {
  target.Set(key, Napi::Number::New(env, value));
}

}  // namespace

SongStructure songFromJs(const Napi::Object& object, const std::string& sectionLabel) {
  SongStructure song;
  // An object that does not say otherwise is taken as masked.
  song.masked = getBoolOr(object, "masked", true);
  song.mood = plainU16(object, "mood", 0);
  song.endBeat = plainU16(object, "endBeat", 0);
  song.bank = plainU8(object, "bank");
  song.reserved6 = bytesOf(object, "reserved6");
  song.reserved2 = bytesOf(object, "reserved2");
  song.reserved1 = bytesOf(object, "reserved1");
  const Napi::Array entries = getArrayOrEmpty(object, "entries");
  // The length is read once, so the loop bound stays fixed. A missing list reads as an empty one
  // and gives no phrases.
  const std::uint32_t count = checkedListLength(entries, fieldPath(sectionLabel, "entries"), kMaxShortCount);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto entry = entries.Get(i).As<Napi::Object>();
    Phrase phrase;
    phrase.index = plainU16(entry, "index", 0);
    phrase.beat = plainU16(entry, "beat", 0);
    phrase.kind = plainU16(entry, "kind", 0);
    phrase.k1 = plainU8(entry, "k1");
    phrase.k2 = plainU8(entry, "k2");
    phrase.b = plainU8(entry, "b");
    phrase.beat2 = plainU16(entry, "beat2", 0);
    phrase.beat3 = plainU16(entry, "beat3", 0);
    phrase.beat4 = plainU16(entry, "beat4", 0);
    phrase.k3 = plainU8(entry, "k3");
    phrase.fill = plainU8(entry, "fill");
    phrase.beatFill = plainU16(entry, "beatFill", 0);
    song.entries.push_back(phrase);
  }
  return song;
}

VocalData vocalFromJs(const Napi::Object& object) {
  VocalData vocal;
  vocal.unknown1 = plainU16(object, "unknown1", 0);
  // The defaults here are not zero: an empty object gives 1024, 22050 and version 1, with no data.
  vocal.frameSize = plainU16(object, "frameSize", 1024);
  vocal.sampleRate = plainU16(object, "sampleRate", 22050);
  vocal.version = plainU16(object, "version", 1);
  vocal.data = bytesOf(object, "data");
  return vocal;
}

NormCoef normCoefFromJs(const Napi::Object& object) {
  NormCoef norm;
  norm.unknown = plainU16(object, "unknown", 0);
  norm.low = plainU16(object, "low", 0);
  norm.mid = plainU16(object, "mid", 0);
  norm.high = plainU16(object, "high", 0);
  return norm;
}

SeekTable seekTableFromJs(const Napi::Object& object, const std::string& sectionLabel) {
  SeekTable table;
  table.unknown1 = plainU16(object, "unknown1", 0);
  table.unknown2 = plainU16(object, "unknown2", 0);
  // Read as a double because the count may pass 32 bits, where a 32-bit reader would lose the
  // upper part. Without the key the struct keeps its initial value.
  if (object.Has("totalSamples")) {
    // Any value but a number fails as Node-API's own number error.
    table.totalSamples = sampleCountOf(object.Get("totalSamples").As<Napi::Number>().DoubleValue());
  }
  const Napi::Array entries = getArrayOrEmpty(object, "entries");
  const std::uint32_t count = checkedListLength(entries, fieldPath(sectionLabel, "entries"), kMaxSeekEntries);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto entry = entries.Get(i).As<Napi::Object>();
    SeekEntry seek;
    seek.reserved = getUint32Or(entry, "reserved", 0);
    seek.sample = getUint32Or(entry, "sample", 0);
    seek.u1 = plainU16(entry, "u1", 0);
    seek.u2 = plainU16(entry, "u2", 0);
    seek.fileOffset = getUint32Or(entry, "fileOffset", 0);
    seek.u3 = plainU16(entry, "u3", 0);
    // The one entry field whose default is not zero.
    seek.blockSize = plainU16(entry, "blockSize", 4096);
    table.entries.push_back(seek);
  }
  return table;
}

void putSong(Napi::Env env, Napi::Object& target, const SongStructure& song) {
  target.Set("masked", Napi::Boolean::New(env, song.masked));
  setNumber(env, target, "mood", song.mood);
  setNumber(env, target, "endBeat", song.endBeat);
  setNumber(env, target, "bank", song.bank);
  target.Set("reserved6", bytesToBuffer(env, song.reserved6));
  target.Set("reserved2", bytesToBuffer(env, song.reserved2));
  target.Set("reserved1", bytesToBuffer(env, song.reserved1));
  Napi::Array entries = Napi::Array::New(env, song.entries.size());
  for (std::size_t i = 0; i < song.entries.size(); ++i) {
    const Phrase& phrase = song.entries[i];
    Napi::Object entry = Napi::Object::New(env);
    setNumber(env, entry, "index", phrase.index);
    setNumber(env, entry, "beat", phrase.beat);
    setNumber(env, entry, "kind", phrase.kind);
    setNumber(env, entry, "k1", phrase.k1);
    setNumber(env, entry, "k2", phrase.k2);
    setNumber(env, entry, "b", phrase.b);
    setNumber(env, entry, "beat2", phrase.beat2);
    setNumber(env, entry, "beat3", phrase.beat3);
    setNumber(env, entry, "beat4", phrase.beat4);
    setNumber(env, entry, "k3", phrase.k3);
    setNumber(env, entry, "fill", phrase.fill);
    setNumber(env, entry, "beatFill", phrase.beatFill);
    entries.Set(i, entry);
  }
  target.Set("entries", entries);
}

void putVocal(Napi::Env env, Napi::Object& target, const VocalData& vocal) {
  setNumber(env, target, "unknown1", vocal.unknown1);
  setNumber(env, target, "frameSize", vocal.frameSize);
  setNumber(env, target, "sampleRate", vocal.sampleRate);
  setNumber(env, target, "version", vocal.version);
  target.Set("data", bytesToBuffer(env, vocal.data));
}

void putNormCoef(Napi::Env env, Napi::Object& target, const NormCoef& norm) {
  setNumber(env, target, "unknown", norm.unknown);
  setNumber(env, target, "low", norm.low);
  setNumber(env, target, "mid", norm.mid);
  setNumber(env, target, "high", norm.high);
}

void putSeekTable(Napi::Env env, Napi::Object& target, const SeekTable& table) {
  setNumber(env, target, "unknown1", table.unknown1);
  setNumber(env, target, "unknown2", table.unknown2);
  // Exact up to 2^53; above that the nearest double is written, so 2^53 + 1 comes out as 2^53. The
  // largest count becomes 2^64, which sampleCountOf turns back into the largest count.
  setNumber(env, target, "totalSamples", static_cast<double>(table.totalSamples));
  Napi::Array entries = Napi::Array::New(env, table.entries.size());
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const SeekEntry& seek = table.entries[i];
    Napi::Object entry = Napi::Object::New(env);
    setNumber(env, entry, "reserved", seek.reserved);
    setNumber(env, entry, "sample", seek.sample);
    setNumber(env, entry, "u1", seek.u1);
    setNumber(env, entry, "u2", seek.u2);
    setNumber(env, entry, "fileOffset", seek.fileOffset);
    setNumber(env, entry, "u3", seek.u3);
    setNumber(env, entry, "blockSize", seek.blockSize);
    entries.Set(i, entry);
  }
  target.Set("entries", entries);
}

}  // namespace tessaro::exporter::rekordbox::js
