#include "engine/protocol/messages/record_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The AVX2 reader is compiled by function attributes and chosen when the processor runs it.
#if defined(__x86_64__) && defined(__GNUC__)
#define TSO_RECORD_SCAN_AVX2 1
#include <immintrin.h>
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
unsigned bitCountByAdding(std::uint64_t mask) noexcept {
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

// Where the bytes that steer the walk stand in a block of 64 bytes.
struct BlockBytes {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
  std::uint64_t opens = 0;   // "{" and "["
  std::uint64_t closes = 0;  // "}" and "]"
};

// Bit i is the exclusive or of bits 0 to i.
std::uint64_t prefixXorByShifts(std::uint64_t bits) noexcept {
  for (unsigned shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}

// The ways of finding the special bytes of a block; each gives the same bits. classify reads 64
// bytes.
struct ByteBlocks {
  static BlockBytes classify(const char* block) noexcept {
    BlockBytes found;
    for (std::size_t index = 0; index < blockSize; ++index) {
      const std::uint64_t bit = std::uint64_t{1} << index;
      const char c = block[index];
      if (c == '"') found.quotes |= bit;
      if (c == '\\') found.backslashes |= bit;
      if (c == '{' || c == '[') found.opens |= bit;
      if (c == '}' || c == ']') found.closes |= bit;
    }
    return found;
  }
  static std::uint64_t prefixXor(std::uint64_t bits) noexcept { return prefixXorByShifts(bits); }
  static unsigned bitCount(std::uint64_t mask) noexcept { return bitCountByAdding(mask); }
};

#if defined(__SSE2__)
struct Sse2Blocks {
  static BlockBytes classify(const char* block) noexcept {
    BlockBytes found;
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
    return found;
  }
  static std::uint64_t prefixXor(std::uint64_t bits) noexcept { return prefixXorByShifts(bits); }
  static unsigned bitCount(std::uint64_t mask) noexcept { return bitCountByAdding(mask); }
};
#endif

#if defined(TSO_RECORD_SCAN_AVX2)
#define TSO_AVX2 __attribute__((target("avx2,pclmul,popcnt")))
// Two 32-byte loads per block; the prefix exclusive or is one carry-less multiply by all ones.
struct Avx2Blocks {
  TSO_AVX2 static BlockBytes classify(const char* block) noexcept {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    // "[" and "]" differ from "{" and "}" only in bit 5.
    const __m256i lowFolded = _mm256_or_si256(low, _mm256_set1_epi8(0x20));
    const __m256i highFolded = _mm256_or_si256(high, _mm256_set1_epi8(0x20));
    const auto bits = [](__m256i lowBytes, __m256i highBytes, char c) TSO_AVX2 {
      const __m256i wanted = _mm256_set1_epi8(c);
      const auto half = [](__m256i equal) TSO_AVX2 {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(equal)));
      };
      return half(_mm256_cmpeq_epi8(lowBytes, wanted)) | half(_mm256_cmpeq_epi8(highBytes, wanted)) << 32;
    };
    BlockBytes found;
    found.quotes = bits(low, high, '"');
    found.backslashes = bits(low, high, '\\');
    found.opens = bits(lowFolded, highFolded, '{');
    found.closes = bits(lowFolded, highFolded, '}');
    return found;
  }
  TSO_AVX2 static std::uint64_t prefixXor(std::uint64_t bits) noexcept {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  }
  TSO_AVX2 static unsigned bitCount(std::uint64_t mask) noexcept {
    return static_cast<unsigned>(__builtin_popcountll(mask));
  }
};
#endif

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

// Walks 64 bytes at a time. Inside strings a backslash escapes the next byte; outside strings it
// is an ordinary byte. Where every backslash of a block stands inside a string, reading all of them
// as escapes gives the same strings, so the block's strings follow from its quotes at once and only
// its brackets outside strings are visited, none at all when they cannot bring the depth to 0.
// Other blocks are walked over all their special bytes.
// Shorter blocks (the end of the text) are padded with spaces.
template <typename Blocks>
[[gnu::always_inline]] inline std::size_t skipNestedWith(const char* data, std::size_t size, std::size_t pos) noexcept {
  std::size_t depth = 0;
  bool inString = false;
  bool escapedFirst = false;
  for (std::size_t block = pos; block < size; block += blockSize) {
    const std::size_t length = size - block < blockSize ? size - block : blockSize;
    const char* bytesAt = data + block;
    char padded[blockSize];
    if (length < blockSize) {
      std::memset(padded, ' ', blockSize);
      std::memcpy(padded, bytesAt, length);
      bytesAt = padded;
    }
    const BlockBytes bytes = Blocks::classify(bytesAt);

    bool nextEscaped = escapedFirst;
    const std::uint64_t escaped = escapedBytes(bytes.backslashes, nextEscaped);
    const std::uint64_t insideStrings = Blocks::prefixXor(bytes.quotes & ~escaped) ^ (inString ? ~std::uint64_t{0} : 0);
    if ((bytes.backslashes & ~insideStrings) == 0) {
      const std::uint64_t opens = bytes.opens & ~insideStrings;
      const std::uint64_t closes = bytes.closes & ~insideStrings;
      if (Blocks::bitCount(closes) >= depth) {
        for (std::uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
          const unsigned index = lowestBit(brackets);
          if ((opens >> index) & 1) {
            ++depth;
          } else if (--depth == 0) {
            return block + index + 1;
          }
        }
      } else {
        depth = depth + Blocks::bitCount(opens) - Blocks::bitCount(closes);
      }
      inString = (insideStrings >> 63) != 0;
      escapedFirst = nextEscaped;
      continue;
    }

    std::uint64_t special = bytes.quotes | bytes.backslashes | bytes.opens | bytes.closes;
    if (escapedFirst) special &= ~std::uint64_t{1};
    escapedFirst = false;
    while (special != 0) {
      const unsigned index = lowestBit(special);
      special &= special - 1;
      const char c = data[block + index];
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
  return RecordScan::none;
}

std::size_t skipNestedByBytes(const char* data, std::size_t size, std::size_t pos) noexcept {
  return skipNestedWith<ByteBlocks>(data, size, pos);
}

#if defined(__SSE2__)
std::size_t skipNestedSse2(const char* data, std::size_t size, std::size_t pos) noexcept {
  return skipNestedWith<Sse2Blocks>(data, size, pos);
}
#endif

#if defined(TSO_RECORD_SCAN_AVX2)
// Flattened, so that the walk and its block reader are compiled for AVX2 as one function.
__attribute__((target("avx2,pclmul,popcnt"), flatten)) std::size_t skipNestedAvx2(const char* data, std::size_t size,
                                                                                   std::size_t pos) noexcept {
  return skipNestedWith<Avx2Blocks>(data, size, pos);
}

bool avx2Runs() noexcept {
  static const bool runs = [] {
    // The processor's features may not be read yet when a static constructor scans a message.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("popcnt");
  }();
  return runs;
}
#endif

}  // namespace

RecordScan::NestedWalk RecordScan::nestedWalk(Blocks blocks) noexcept {
  switch (blocks) {
    case Blocks::bytes:
      return skipNestedByBytes;
#if defined(__SSE2__)
    case Blocks::sse2:
      return skipNestedSse2;
#endif
#if defined(TSO_RECORD_SCAN_AVX2)
    case Blocks::avx2:
      return avx2Runs() ? skipNestedAvx2 : nullptr;
#endif
    case Blocks::best:
      break;
    default:
      return nullptr;
  }
#if defined(TSO_RECORD_SCAN_AVX2)
  if (avx2Runs()) return skipNestedAvx2;
#endif
#if defined(__SSE2__)
  return skipNestedSse2;
#else
  return skipNestedByBytes;
#endif
}

bool RecordScan::runs(Blocks blocks) noexcept { return nestedWalk(blocks) != nullptr; }

RecordScan::RecordScan(const char* data, std::size_t size, Blocks blocks) noexcept
    : data_(data), size_(size), skipNested_(nestedWalk(blocks)) {
  if (skipNested_ == nullptr) skipNested_ = nestedWalk(Blocks::best);
}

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
  if (first == '{' || first == '[') return skipNested_(data_, size_, pos);
  while (pos < size_ && !isScalarDelimiter(data_[pos])) ++pos;
  return pos;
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
