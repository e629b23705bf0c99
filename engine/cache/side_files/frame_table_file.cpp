/*
 * Packs a frame table into one flat run of bytes and rebuilds it from them. The writer and the
 * reader list the same fields in the same order, with no tags or padding between them, so a change
 * to one needs the same change in the other and a new version number. The reader first compares
 * the magic, the version and the source's stamp, then decodes through a bounds-checked cursor. Any
 * shortfall gives no record at all, never a partial one.
 */
#include "engine/cache/side_files/frame_table_file.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tessaro::audio_engine::render {
namespace {

// Raise this whenever the order, width or meaning of a field changes: older files are then refused
// instead of being read with the wrong layout.
constexpr std::uint32_t kVersion = 1;

// Numbers are copied as the machine holds them, which is the file's own order.
static_assert(std::endian::native == std::endian::little);

class Writer {
 public:
  template <typename T>
  void put(T value) {
    static_assert(std::is_integral_v<T> || std::is_floating_point_v<T>);
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out_.append(reinterpret_cast<const char*>(bytes), sizeof(T));
  }
  // Writes the 32-bit length that the reader's counterpart expects in front of the bytes; an empty
  // buffer takes four bytes.
  void putBytes(const void* data, std::size_t size) {
    put(static_cast<std::uint32_t>(size));
    out_.append(static_cast<const char*>(data), size);
  }
  // Has no length in front, so a reader must know the size beforehand, as it does for the magic.
  void putRaw(std::string_view bytes) { out_.append(bytes); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// A cursor over bytes it does not own, which must stay alive while it reads. The position never
// passes the end, so the subtractions of position from size cannot wrap. After a failed read the
// caller gives up, as the cursor may already have moved past a length.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  bool get(T& value) {
    if (bytes_.size() - position_ < sizeof(T)) return false;
    // Copied rather than read through a cast pointer, since packed fields can lie at any
    // alignment.
    std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return true;
  }
  bool getFlag(bool& flag) {
    std::uint8_t byte = 0;
    if (!get(byte)) return false;
    // Read as a byte and compared, because copying a value other than 0 or 1 straight into a bool
    // would be undefined.
    flag = byte != 0;
    return true;
  }
  // A length first, then that many bytes, which must be there before any is kept.
  template <typename Container>
  bool getBytes(Container& out) {
    std::uint32_t length = 0;
    if (!get(length) || bytes_.size() - position_ < length) return false;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes_.data() + position_);
    out.assign(begin, begin + length);
    position_ += length;
    return true;
  }
  // Dividing what is left avoids the overflow a multiplication could have. With 100 bytes left and
  // 33 for each item, 100 / 33 is 3, so a count of 3 fits and 4 does not.
  bool fits(std::uint64_t count, std::uint64_t each) const { return count <= (bytes_.size() - position_) / each; }
  bool atEnd() const { return position_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// The size of one entry in the file, used to check a count before the entries are allocated. It
// has to follow any change to the entry fields.
constexpr std::uint64_t kEntryBytes = 33;
// Covers only the fixed part of a resume point: its index, sample count, input position and number
// of carried vectors. The vectors themselves are checked as they are read.
constexpr std::uint64_t kResumePointHeadBytes = 20;

}  // namespace

std::string writeFrameTable(const codec::FrameTableRecord& record, const core::FileStamp& source) {
  Writer out;
  out.putRaw(kFrameTableMagic);
  out.put(kVersion);
  out.put(source.size);
  out.put(static_cast<std::uint64_t>(source.lastWriteTime));
  out.put(record.outputRate);
  const codec::StreamDescription& stream = record.stream;
  out.putBytes(stream.codecName.data(), stream.codecName.size());
  out.put(stream.codecId);
  out.put(stream.sampleRate);
  out.put(stream.channels);
  out.put(stream.bitRate);
  out.put(stream.frameSize);
  out.put(stream.channelMask);
  out.put(stream.sampleFormat);
  out.putBytes(stream.extradata.data(), stream.extradata.size());
  out.put(stream.timeBaseDenominator);
  out.put(stream.timeBaseDenominatorAgain);
  out.put(stream.timeBaseNumerator);
  out.put(stream.streamIndex);
  // Flags go out as one explicit byte, which is what the reader's flag function takes.
  out.put(static_cast<std::uint8_t>(stream.uncertainCodec ? 1 : 0));
  out.put(record.duration);
  out.put(record.totalOutputFrames);
  out.put(record.primingSamples);
  out.put(static_cast<std::uint32_t>(record.entries.size()));
  for (const codec::FramePacket& entry : record.entries) {
    out.put(entry.index);
    out.put(entry.position);
    out.put(entry.size);
    out.put(entry.outputFrames);
    out.put(entry.decodedSamples);
    out.put(entry.pts);
    out.put(static_cast<std::uint8_t>(entry.hasPts ? 1 : 0));
  }
  out.put(static_cast<std::uint32_t>(record.selection.size()));
  for (const std::int32_t index : record.selection) out.put(index);
  out.put(static_cast<std::uint32_t>(record.resumePoints.size()));
  for (const auto& [index, point] : record.resumePoints) {
    out.put(index);
    out.put(point.sampleCount);
    out.put(point.inputPosition);
    out.put(static_cast<std::uint32_t>(point.carriedSamples.size()));
    for (const auto& carried : point.carriedSamples) out.putBytes(carried.data(), carried.size());
  }
  return out.take();
}

std::optional<codec::FrameTableRecord> readFrameTable(std::string_view bytes, const core::FileStamp& source) {
  if (bytes.size() < kFrameTableMagic.size() || bytes.substr(0, kFrameTableMagic.size()) != kFrameTableMagic) {
    return std::nullopt;
  }
  // After the magic the reader takes four bytes of version, eight of source size and eight of
  // write time, so a stale file is turned away before any of the record is decoded.
  Reader in(bytes.substr(kFrameTableMagic.size()));
  std::uint32_t version = 0;
  if (!in.get(version) || version != kVersion) return std::nullopt;
  std::uint64_t size = 0;
  if (!in.get(size) || size != source.size) return std::nullopt;
  std::uint64_t time = 0;
  if (!in.get(time) || time != static_cast<std::uint64_t>(source.lastWriteTime)) return std::nullopt;

  codec::FrameTableRecord record;
  codec::StreamDescription& stream = record.stream;
  if (!in.get(record.outputRate) || !in.getBytes(stream.codecName) || !in.get(stream.codecId) ||
      !in.get(stream.sampleRate) || !in.get(stream.channels) || !in.get(stream.bitRate) || !in.get(stream.frameSize) ||
      !in.get(stream.channelMask) || !in.get(stream.sampleFormat) || !in.getBytes(stream.extradata) ||
      !in.get(stream.timeBaseDenominator) || !in.get(stream.timeBaseDenominatorAgain) ||
      !in.get(stream.timeBaseNumerator) || !in.get(stream.streamIndex) || !in.getFlag(stream.uncertainCodec) ||
      !in.get(record.duration) || !in.get(record.totalOutputFrames) || !in.get(record.primingSamples)) {
    return std::nullopt;
  }
  std::uint32_t entries = 0;
  // The count comes from the file, so it is held against the remaining bytes before the resize. A
  // damaged count cannot cause an allocation out of proportion to the file.
  if (!in.get(entries) || !in.fits(entries, kEntryBytes)) return std::nullopt;
  record.entries.resize(entries);
  for (codec::FramePacket& entry : record.entries) {
    if (!in.get(entry.index) || !in.get(entry.position) || !in.get(entry.size) || !in.get(entry.outputFrames) ||
        !in.get(entry.decodedSamples) || !in.get(entry.pts) || !in.getFlag(entry.hasPts)) {
      return std::nullopt;
    }
  }
  std::uint32_t selected = 0;
  if (!in.get(selected) || !in.fits(selected, 4)) return std::nullopt;
  record.selection.resize(selected);
  for (std::int32_t& index : record.selection) {
    if (!in.get(index)) return std::nullopt;
  }
  std::uint32_t points = 0;
  if (!in.get(points) || !in.fits(points, kResumePointHeadBytes)) return std::nullopt;
  for (std::uint32_t p = 0; p < points; ++p) {
    std::int32_t index = 0;
    codec::ResumePoint point;
    std::uint32_t vectors = 0;
    // Each carried vector takes at least the four bytes of its length, even when empty, so four is
    // the smallest size the vector count can be checked against.
    if (!in.get(index) || !in.get(point.sampleCount) || !in.get(point.inputPosition) || !in.get(vectors) ||
        !in.fits(vectors, 4)) {
      return std::nullopt;
    }
    point.carriedSamples.resize(vectors);
    for (auto& carried : point.carriedSamples) {
      if (!in.getBytes(carried)) return std::nullopt;
    }
    record.resumePoints.emplace(index, std::move(point));
  }
  // Bytes left over mean that the content does not match this layout, so the table is refused
  // although every field could be read.
  if (!in.atEnd()) return std::nullopt;
  return record;
}

}  // namespace tessaro::audio_engine::render
