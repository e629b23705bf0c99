#include "engine/protocol/messages/record_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaro::audio_engine::host {
namespace {

constexpr std::size_t quoteBlockSize = 16;
constexpr std::size_t blockSize = 64;
constexpr std::uint64_t evenBits = 0x5555555555555555ull;

bool isWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool isScalarDelimiter(char c) {
  return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool hasEscape(std::string_view key) { return key.find('\\') != std::string_view::npos; }

unsigned lowestBit(std::uint64_t mask) noexcept { return static_cast<unsigned>(__builtin_ctzll(mask)); }
// Without a population-count instruction in the baseline instruction set, the bits are added in
// place rather than through a library call.
unsigned bitCount(std::uint64_t mask) noexcept {
  mask -= (mask >> 1) & evenBits;
  mask = (mask & 0x3333333333333333ull) + ((mask >> 2) & 0x3333333333333333ull);
  mask = (mask + (mask >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<unsigned>((mask * 0x0101010101010101ull) >> 56);
}

// Bit i set when byte i of a 16-byte block is a double quote or a backslash. A shorter block (the
// end of the text) is looked at byte by byte.
unsigned quotesAndBackslashes(const char* block, std::size_t length) noexcept {
#if defined(__SSE2__)
  if (length == quoteBlockSize) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
  }
#endif
  unsigned mask = 0;
  for (std::size_t index = 0; index < length; ++index) {
    if (block[index] == '"' || block[index] == '\\') mask |= 1u << index;
  }
  return mask;
}

// Where the bytes that steer the walk stand in a block of up to 64 bytes.
struct BlockBytes {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
  std::uint64_t opens = 0;   // "{" and "["
  std::uint64_t closes = 0;  // "}" and "]"
};

BlockBytes blockBytes(const char* block, std::size_t length) noexcept {
  BlockBytes found;
#if defined(__SSE2__)
  char padded[blockSize];
  if (length < blockSize) {
    std::memset(padded, ' ', blockSize);
    std::memcpy(padded, block, length);
    block = padded;
  }
  for (std::size_t part = 0; part < blockSize / 16; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    // "[" and "]" differ from "{" and "}" only in bit 5.
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const auto bits = [](__m128i equal) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(equal)));
    };
    const unsigned shift = static_cast<unsigned>(16 * part);
    found.quotes |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))) << shift;
    found.backslashes |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))) << shift;
    found.opens |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{'))) << shift;
    found.closes |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))) << shift;
  }
#else
  for (std::size_t index = 0; index < length; ++index) {
    const std::uint64_t bit = std::uint64_t{1} << index;
    const char c = block[index];
    if (c == '"') found.quotes |= bit;
    if (c == '\\') found.backslashes |= bit;
    if (c == '{' || c == '[') found.opens |= bit;
    if (c == '}' || c == ']') found.closes |= bit;
  }
#endif
  return found;
}

// The bytes escaped by a backslash before them, reading every backslash as an escape: in each run
// of backslashes every second one escapes the byte after it, and a run of odd length escapes the
// byte after the run. escapedFirst says that the block's first byte is escaped; on return it says
// whether the first byte of the next block is.
std::uint64_t escapedBytes(std::uint64_t backslashes, bool& escapedFirst) noexcept {
  if (backslashes == 0 && !escapedFirst) return 0;
  const std::uint64_t carried = escapedFirst ? 1 : 0;
  const std::uint64_t escapers = backslashes & ~carried;
  const std::uint64_t runStarts = escapers & ~(escapers << 1);
  const std::uint64_t evenStarts = runStarts & evenBits;
  const std::uint64_t oddStarts = runStarts & ~evenBits;
  // Adding a run's first bit to the run carries through it to the byte just past its end.
  const std::uint64_t evenRunEnds = (escapers + evenStarts) & ~escapers;
  std::uint64_t oddRunSums = 0;
  escapedFirst = __builtin_add_overflow(escapers, oddStarts, &oddRunSums);
  const std::uint64_t oddRunEnds = oddRunSums & ~escapers;
  // A run from an even bit to an odd end, or from an odd bit to an even end, has odd length.
  return carried | (evenRunEnds & ~evenBits) | (oddRunEnds & evenBits);
}

// Bit i is the exclusive or of bits 0 to i.
std::uint64_t prefixXor(std::uint64_t bits) noexcept {
  for (unsigned shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}

}  // namespace

std::size_t RecordScan::skipWhiteSpace(std::size_t pos) const noexcept {
  while (pos < size_ && isWhiteSpace(data_[pos])) ++pos;
  return pos;
}

// Strings are searched in blocks of 16 bytes; only quotes and backslashes are visited. A
// backslash escapes the byte after it, so a quote after an odd run of backslashes does not end the
// string.
std::size_t RecordScan::closingQuote(std::size_t open) const noexcept {
  bool escaped = false;
  for (std::size_t block = open + 1; block < size_; block += quoteBlockSize) {
    const std::size_t length = std::min(quoteBlockSize, size_ - block);
    unsigned mask = quotesAndBackslashes(data_ + block, length);
    if (std::exchange(escaped, false)) mask &= ~1u;
    while (mask != 0) {
      const unsigned index = lowestBit(mask);
      mask &= mask - 1;
      if (data_[block + index] == '"') return block + index;
      if (index + 1 < length) {
        mask &= ~(1u << (index + 1));
      } else {
        escaped = true;
      }
    }
  }
  return none;
}

std::size_t RecordScan::skipValue(std::size_t pos) const noexcept {
  if (pos >= size_) return none;
  const char first = data_[pos];
  if (first == '"') {
    const std::size_t quote = closingQuote(pos);
    return quote == none ? none : quote + 1;
  }
  if (first == '{' || first == '[') return skipNested(pos);
  while (pos < size_ && !isScalarDelimiter(data_[pos])) ++pos;
  return pos;
}

// Walks 64 bytes at a time. Inside strings a backslash escapes the next byte; outside strings it
// is an ordinary byte. Where every backslash of a block stands inside a string, reading all of them
// as escapes gives the same strings, so the block's strings follow from its quotes at once and only
// its brackets outside strings are visited, none at all when they cannot bring the depth to 0.
// Other blocks are walked over all their special bytes.
std::size_t RecordScan::skipNested(std::size_t pos) const noexcept {
  std::size_t depth = 0;
  bool inString = false;
  bool escapedFirst = false;
  for (std::size_t block = pos; block < size_; block += blockSize) {
    const std::size_t length = std::min(blockSize, size_ - block);
    const BlockBytes bytes = blockBytes(data_ + block, length);

    bool nextEscaped = escapedFirst;
    const std::uint64_t escaped = escapedBytes(bytes.backslashes, nextEscaped);
    const std::uint64_t insideStrings = prefixXor(bytes.quotes & ~escaped) ^ (inString ? ~std::uint64_t{0} : 0);
    if ((bytes.backslashes & ~insideStrings) == 0) {
      const std::uint64_t opens = bytes.opens & ~insideStrings;
      const std::uint64_t closes = bytes.closes & ~insideStrings;
      if (bitCount(closes) >= depth) {
        for (std::uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
          const unsigned index = lowestBit(brackets);
          if ((opens >> index) & 1) {
            ++depth;
          } else if (--depth == 0) {
            return block + index + 1;
          }
        }
      } else {
        depth = depth + bitCount(opens) - bitCount(closes);
      }
      inString = (insideStrings >> 63) != 0;
      escapedFirst = nextEscaped;
      continue;
    }

    std::uint64_t special = bytes.quotes | bytes.backslashes | bytes.opens | bytes.closes;
    if (std::exchange(escapedFirst, false)) special &= ~std::uint64_t{1};
    while (special != 0) {
      const unsigned index = lowestBit(special);
      special &= special - 1;
      const char c = data_[block + index];
      if (inString) {
        if (c == '"') {
          inString = false;
        } else if (c == '\\') {
          if (index + 1 < length) {
            special &= ~(std::uint64_t{1} << (index + 1));
          } else {
            escapedFirst = true;
          }
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return block + index + 1;
      }
    }
  }
  return none;
}

template <typename OnMember>
RecordScan::Outcome RecordScan::walkObject(std::size_t pos, OnMember&& onMember, std::size_t& end) const {
  if (pos >= size_ || data_[pos] != '{') return Outcome::stopped;
  pos = skipWhiteSpace(pos + 1);
  if (pos >= size_) return Outcome::stopped;
  if (data_[pos] == '}') {
    end = pos + 1;
    return Outcome::walked;
  }
  for (;;) {
    if (data_[pos] != '"') return Outcome::stopped;
    const std::size_t keyEnd = skipValue(pos);
    if (keyEnd == none) return Outcome::stopped;
    const std::string_view key(data_ + pos + 1, keyEnd - pos - 2);
    pos = skipWhiteSpace(keyEnd);
    if (pos >= size_ || data_[pos] != ':') return Outcome::stopped;
    const std::size_t valueStart = skipWhiteSpace(pos + 1);
    const std::size_t valueEnd = skipValue(valueStart);
    if (valueEnd == none) return Outcome::stopped;
    if (hasEscape(key) || !onMember(key, valueStart, valueEnd)) return Outcome::ambiguous;
    pos = skipWhiteSpace(valueEnd);
    if (pos >= size_) return Outcome::stopped;
    if (data_[pos] == '}') {
      end = pos + 1;
      return Outcome::walked;
    }
    if (data_[pos] != ',') return Outcome::stopped;
    pos = skipWhiteSpace(pos + 1);
    if (pos >= size_) return Outcome::stopped;
  }
}

RecordScan::Outcome RecordScan::scanMessage(std::size_t pos, TopLevel& found) const {
  bool seenType = false;
  bool seenRecords = false;
  bool seenUpserts = false;
  return walkObject(pos, [&](std::string_view key, std::size_t start, std::size_t end) {
    const auto take = [](bool& seen) { return !std::exchange(seen, true); };
    if (key == "type") {
      found.type = std::string_view(data_ + start, end - start);
      return take(seenType);
    }
    if (key == "records") {
      found.records = start;
      return take(seenRecords);
    }
    if (key == "upserts") {
      found.upserts = start;
      return take(seenUpserts);
    }
    return true;
  }, found.end);
}

RecordScan::Outcome RecordScan::scanRecords(std::size_t pos, std::size_t& upserts) const {
  bool seenUpserts = false;
  std::size_t objectEnd = none;
  return walkObject(pos, [&](std::string_view key, std::size_t start, std::size_t) {
    if (key != "upserts") return true;
    upserts = start;
    return !std::exchange(seenUpserts, true);
  }, objectEnd);
}

RecordScan::Outcome RecordScan::scanUpserts(std::size_t pos, std::vector<UpsertEntry>& entries,
                                            std::vector<Range>& cuts) const {
  if (pos >= size_ || data_[pos] != '[') return Outcome::stopped;
  pos = skipWhiteSpace(pos + 1);
  if (pos < size_ && data_[pos] == ']') return Outcome::walked;
  for (;;) {
    // An element whose members were walked ends where its object closed, which is where a walk
    // over its brackets would end too; so each element is read once. Any other element is
    // delimited by that walk, and an element that does not end takes back its cuts.
    const std::size_t cutCount = cuts.size();
    UpsertEntry entry;
    std::size_t end = none;
    const Outcome outcome = scanUpsert(pos, entry, cuts, end);
    if (outcome == Outcome::ambiguous) return Outcome::ambiguous;
    if (outcome != Outcome::walked) end = skipValue(pos);
    if (end == none) {
      cuts.resize(cutCount);
      return Outcome::stopped;
    }
    entries.push_back(entry);
    pos = skipWhiteSpace(end);
    if (pos >= size_) return Outcome::stopped;
    if (data_[pos] == ']') return Outcome::walked;
    if (data_[pos] != ',') return Outcome::stopped;
    pos = skipWhiteSpace(pos + 1);
  }
}

RecordScan::Outcome RecordScan::scanUpsert(std::size_t pos, UpsertEntry& entry, std::vector<Range>& cuts,
                                           std::size_t& end) const {
  bool seenRecord = false;
  return walkObject(pos, [&](std::string_view key, std::size_t start, std::size_t valueEnd) {
    if (key != "record") return true;
    if (std::exchange(seenRecord, true)) return false;
    if (data_[start] == '{') {
      entry.body = Range{start, valueEnd};
      entry.cut = true;
      cuts.push_back(entry.body);
    }
    return true;
  }, end);
}

}  // namespace tessaro::audio_engine::host
