/*
 * Parses a serialized ValueTree by recursive descent over a bounded Cursor. readTree takes the
 * type, the properties and then the children, calling itself for each child; readVar cuts a
 * property's value out as a Cursor of its own, so a value cannot read into what follows it. The
 * first failed read returns false through all the levels, and readValueTree then discards the
 * partial tree. Trees and arrays count against one shared depth limit, which bounds the recursion.
 */
#include "effects/pluginhost/message_tree_reader.h"

#include <cstdint>
#include <cstring>

#include "effects/foundation/text/outside_text.h"

namespace tessaro {
namespace {

// The kind byte that opens a value's bytes and is counted in its length: an int is length 5, the
// marker 1, then four bytes.
enum VarMarker : std::uint8_t {
  kInt = 1,
  kBoolTrue = 2,
  kBoolFalse = 3,
  kDouble = 4,
  kString = 5,
  kInt64 = 6,
  kArray = 7,
  kBinary = 8,
  kUndefined = 9,
};

// A window over bytes it does not own, so the buffer must outlive it. `at` never passes `end`. A
// failed read may already have consumed bytes, as when a compressed int's head is read but its
// value bytes are missing, so callers give up on the first false.
class Cursor {
 public:
  Cursor(const std::uint8_t* at, std::size_t size) : at(at), end(at + size) {}

  std::size_t remaining() const noexcept { return std::size_t(end - at); }

  bool readByte(std::uint8_t& value) {
    if (at == end) return false;
    value = *at++;
    return true;
  }

  bool readBytes(void* out, std::size_t count) {
    // Comparing counts, instead of forming at + count first, keeps an oversized count from
    // producing a pointer beyond the buffer.
    if (remaining() < count) return false;
    // An empty block has no storage: memcpy may not be given its null pointer, even for no bytes.
    if (count > 0) std::memcpy(out, at, count);
    at += count;
    return true;
  }

  // OutputStream::writeCompressedInt: a byte with the count of value bytes (and the sign in its top
  // bit), then that many little-endian bytes.
  bool readCompressedInt(std::int32_t& value) {
    std::uint8_t head = 0;
    if (!readByte(head)) return false;
    const int count = head & 0x7f;
    if (count > 4) return false;
    std::uint8_t bytes[4] = {};
    if (!readBytes(bytes, std::size_t(count))) return false;
    // Bytes not sent stay 0. Head 0x02 with 2C 01 gives 300, head 0x82 with the same bytes gives
    // -300, and head 0 alone gives 0. The negation is done unsigned because negating a signed
    // magnitude of 0x80000000 would overflow.
    const std::uint32_t magnitude = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                    std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    value = (head & 0x80) != 0 ? std::int32_t(0u - magnitude) : std::int32_t(magnitude);
    return true;
  }

  // A count or length that is not negative and does not exceed the bytes left.
  bool readLength(std::size_t& length) {
    std::int32_t value = 0;
    // The bound serves counts as well as byte lengths: a list item, a property or a child takes at
    // least one byte, so a count above the bytes left cannot be met. It also keeps the loops over
    // such counts short.
    if (!readCompressedInt(value) || value < 0 || std::size_t(value) > remaining()) return false;
    length = std::size_t(value);
    return true;
  }

  // A null-terminated UTF-8 text; the terminator must lie within the bytes.
  bool readString(juce::String& text) {
    const void* terminator = std::memchr(at, 0, remaining());
    if (terminator == nullptr) return false;
    const auto length = std::size_t(static_cast<const std::uint8_t*>(terminator) - at);
    if (!utf8(at, length, text)) return false;
    at += length + 1;
    return true;
  }

  static bool utf8(const std::uint8_t* bytes, std::size_t length, juce::String& text) {
    std::optional<juce::String> read = tessaro::utf8Text(std::string_view(reinterpret_cast<const char*>(bytes), length));
    if (!read) return false;
    text = std::move(*read);
    return true;
  }

  // Does not check `count`; the caller must have got it from readLength on this same cursor. This
  // cursor moves past the whole part at once, however much of the part is read later.
  Cursor take(std::size_t count) {
    Cursor part(at, count);
    at += count;
    return part;
  }

  bool atEnd() const noexcept { return at == end; }
  const std::uint8_t* position() const noexcept { return at; }

 private:
  const std::uint8_t* at;
  const std::uint8_t* end;
};

// Declared ahead because arrays make readVar and readVarBody call each other.
bool readVar(Cursor& input, juce::var& value, int depth);

bool readVarBody(Cursor& body, std::uint8_t marker, juce::var& value, int depth) {
  switch (marker) {
    case kInt: {
      std::int32_t v = 0;
      // The size must match exactly, so a number with missing or surplus bytes makes the whole
      // tree invalid.
      if (body.remaining() != 4 || !body.readBytes(&v, 4)) return false;
      value = juce::var(int(juce::ByteOrder::swapIfBigEndian(std::uint32_t(v))));
      return true;
    }
    case kInt64:
    case kDouble: {
      std::uint64_t bits = 0;
      if (body.remaining() != 8 || !body.readBytes(&bits, 8)) return false;
      bits = juce::ByteOrder::swapIfBigEndian(bits);
      if (marker == kInt64) {
        value = juce::var(juce::int64(bits));
      } else {
        double d;
        // The 64 bits are the double's own representation, so they are copied over and not
        // converted as a number.
        std::memcpy(&d, &bits, sizeof d);
        value = juce::var(d);
      }
      return true;
    }
    case kBoolTrue:
    case kBoolFalse:
      if (!body.atEnd()) return false;
      value = juce::var(marker == kBoolTrue);
      return true;
    case kUndefined:
      if (!body.atEnd()) return false;
      value = juce::var::undefined();
      return true;
    case kString: {
      // The text ends at its terminator, or with the value's bytes.
      const std::uint8_t* bytes = body.position();
      const std::size_t size = body.remaining();
      const void* terminator = std::memchr(bytes, 0, size);
      const std::size_t length =
          terminator == nullptr ? size : std::size_t(static_cast<const std::uint8_t*>(terminator) - bytes);
      juce::String text;
      if (!Cursor::utf8(bytes, length, text)) return false;
      value = juce::var(text);
      return true;
    }
    case kBinary: {
      // The block is as large as the bytes actually present, not as large as some claimed size, so
      // the read after it cannot fall short.
      juce::MemoryBlock block(body.remaining());
      body.readBytes(block.getData(), block.getSize());
      value = juce::var(std::move(block));
      return true;
    }
    case kArray: {
      // An array directly in a root property is at depth 0 and its items at depth 1. Thus 32
      // arrays inside one another pass, at depths 0 to 31, and a 33rd is refused.
      if (depth >= kMaxTreeDepth) return false;
      std::size_t count = 0;
      if (!body.readLength(count)) return false;
      juce::Array<juce::var> items;
      for (std::size_t i = 0; i < count; ++i) {
        juce::var item;
        if (!readVar(body, item, depth + 1)) return false;
        items.add(std::move(item));
      }
      // Bytes left after the counted items mean that count and length disagree.
      if (!body.atEnd()) return false;
      value = juce::var(std::move(items));
      return true;
    }
    default:
      // A kind this build does not know reads as no value, as JUCE's own reader has it.
      value = juce::var();
      return true;
  }
}

bool readVar(Cursor& input, juce::var& value, int depth) {
  std::size_t size = 0;
  if (!input.readLength(size)) return false;
  // Length 0 has no marker byte at all and stands for a void value.
  if (size == 0) {
    value = juce::var();
    return true;
  }
  Cursor body = input.take(size);
  std::uint8_t marker = 0;
  // The result needs no check: the size is at least 1 here.
  body.readByte(marker);
  return readVarBody(body, marker, value, depth);
}

bool readTree(Cursor& input, juce::ValueTree& tree, int depth) {
  if (depth >= kMaxTreeDepth) return false;
  juce::String type;
  // An Identifier must not be empty, so a tree without a type is refused before one is made from
  // it.
  if (!input.readString(type) || type.isEmpty()) return false;
  juce::ValueTree result{juce::Identifier(type)};
  std::size_t properties = 0;
  if (!input.readLength(properties)) return false;
  for (std::size_t i = 0; i < properties; ++i) {
    juce::String name;
    if (!input.readString(name) || name.isEmpty()) return false;
    juce::var value;
    // Values start at the depth of their tree, so an array in a tree at depth 30 has only two
    // levels left.
    if (!readVar(input, value, depth)) return false;
    // JUCE writes each property once: a second would have JUCE compare it with the first, which for
    // two empty blocks hands memcmp null pointers.
    const juce::Identifier key(name);
    if (result.hasProperty(key)) return false;
    result.setProperty(key, value, nullptr);
  }
  std::size_t children = 0;
  if (!input.readLength(children)) return false;
  for (std::size_t i = 0; i < children; ++i) {
    juce::ValueTree child;
    if (!readTree(input, child, depth + 1)) return false;
    result.appendChild(child, nullptr);
  }
  // Handed over only once everything has been read, so a failure leaves the caller's tree
  // untouched.
  tree = std::move(result);
  return true;
}

}  // namespace

std::optional<juce::ValueTree> readValueTree(const void* data, std::size_t size) {
  // An empty payload ends here as no message.
  if (data == nullptr || size == 0) return std::nullopt;
  Cursor input(static_cast<const std::uint8_t*>(data), size);
  juce::ValueTree tree;
  if (!readTree(input, tree, 0)) return std::nullopt;
  return tree;
}

}  // namespace tessaro
