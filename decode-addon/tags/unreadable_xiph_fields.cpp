#include "decode-addon/tags/unreadable_xiph_fields.h"

#include <taglib/id3v2header.h>
#include <taglib/opusfile.h>
#include <taglib/tstring.h>
#include <taglib/vorbisfile.h>

#include <algorithm>
#include <map>
#include <optional>

namespace {

constexpr unsigned int kBlockHeaderSize = 4;
constexpr unsigned int kLargestBlock = (1U << 24) - 1;
constexpr unsigned int kPaddingType = 1;
constexpr unsigned int kCommentType = 4;
// Past this many, the blocks are not a FLAC file's metadata.
constexpr std::size_t kMostBlocks = 4096;
// What the comment packet of an Ogg Vorbis and of an Ogg Opus file begins with; a Vorbis packet ends
// with a framing bit.
const TagLib::ByteVector kVorbisCommentStart("\x03vorbis", 7);
const TagLib::ByteVector kOpusCommentStart("OpusTags", 8);
constexpr char kFramingBit = 1;

struct Block {
  long offset;  // of its header
  unsigned char headerByte;
  unsigned int length;
  unsigned int type() const { return headerByte & 0x7FU; }
};

// The metadata blocks of the file as it stands, after "fLaC" (and an ID3v2 tag ahead of it).
std::vector<Block> blocksOf(TagLib::File* file) {
  std::vector<Block> blocks;
  const long length = file->length();
  file->seek(0);
  const TagLib::ByteVector start = file->readBlock(TagLib::ID3v2::Header::size());
  long offset = 0;
  if (start.size() == TagLib::ID3v2::Header::size() && start.startsWith(TagLib::ID3v2::Header::fileIdentifier())) {
    offset = TagLib::ID3v2::Header(start).completeTagSize();
  }
  file->seek(offset);
  if (file->readBlock(4) != "fLaC") return blocks;
  offset += 4;
  while (offset <= length - static_cast<long>(kBlockHeaderSize) && blocks.size() < kMostBlocks) {
    file->seek(offset);
    const TagLib::ByteVector header = file->readBlock(kBlockHeaderSize);
    if (header.size() < kBlockHeaderSize) break;
    const Block block{offset, static_cast<unsigned char>(header[0]), header.toUInt(1U, 3U, true)};
    if (block.length > length - offset - kBlockHeaderSize) break;
    blocks.push_back(block);
    if ((block.headerByte & 0x80U) != 0) break;
    offset += kBlockHeaderSize + block.length;
  }
  return blocks;
}

std::optional<Block> firstOfType(const std::vector<Block>& blocks, unsigned int type) {
  const auto found =
      std::find_if(blocks.begin(), blocks.end(), [type](const Block& block) { return block.type() == type; });
  if (found == blocks.end()) return std::nullopt;
  return *found;
}

TagLib::ByteVector bodyOf(TagLib::File* file, const Block& block) {
  file->seek(block.offset + kBlockHeaderSize);
  return file->readBlock(block.length);
}

TagLib::ByteVector blockHeader(unsigned char headerByte, unsigned int length) {
  TagLib::ByteVector header(1, static_cast<char>(headerByte));
  header.append(TagLib::ByteVector::fromUInt(length).mid(1, 3));
  return header;
}

// The entries of a comment block's body ("NAME=value" each), in order; the offset of its count and
// the offset after its last entry, none for a body without a count.
std::vector<TagLib::ByteVector> entriesOf(const TagLib::ByteVector& body, unsigned int& countOffset, unsigned int& end) {
  std::vector<TagLib::ByteVector> entries;
  if (body.size() < 4) return entries;
  const unsigned int vendor = body.toUInt(0U, false);
  if (vendor > body.size() - 4 || body.size() - 4 - vendor < 4) return entries;
  countOffset = 4 + vendor;
  const unsigned int count = body.toUInt(countOffset, false);
  unsigned int at = countOffset + 4;
  for (unsigned int i = 0; i < count && body.size() - at >= 4; ++i) {
    const unsigned int size = body.toUInt(at, false);
    if (size > body.size() - at - 4) break;
    entries.push_back(body.mid(at + 4, size));
    at += 4 + size;
  }
  end = at;
  return entries;
}

// The name of an entry as TagLib files it, in upper case; empty for an entry without a name.
TagLib::String nameOf(const TagLib::ByteVector& entry) {
  const int separator = entry.find('=');
  if (separator < 1) return {};
  return TagLib::String(entry.mid(0, static_cast<unsigned int>(separator)), TagLib::String::Latin1).upper();
}

bool isUtf8(const TagLib::ByteVector& text) { return TagLib::String(text, TagLib::String::UTF8).data(TagLib::String::UTF8) == text; }

// A name TagLib takes: printable ASCII without "=".
bool isFieldName(const TagLib::ByteVector& name) {
  return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7D && c != '='; });
}

}  // namespace

UnreadableXiphFields UnreadableXiphFields::of(TagLib::File* file) {
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    const long position = flac->tell();
    const std::optional<Block> comment = firstOfType(blocksOf(flac), kCommentType);
    UnreadableXiphFields result =
        comment ? ofComment(bodyOf(flac, *comment), flac->xiphComment(true)) : UnreadableXiphFields();
    flac->seek(position);
    return result;
  }
  auto* ogg = dynamic_cast<TagLib::Ogg::File*>(file);
  auto* comment = ogg != nullptr ? dynamic_cast<TagLib::Ogg::XiphComment*>(ogg->tag()) : nullptr;
  if (comment == nullptr || (dynamic_cast<TagLib::Ogg::Vorbis::File*>(file) == nullptr &&
                             dynamic_cast<TagLib::Ogg::Opus::File*>(file) == nullptr)) {
    return {};
  }
  const TagLib::ByteVector packet = ogg->packet(1);
  for (const TagLib::ByteVector& start : {kVorbisCommentStart, kOpusCommentStart}) {
    if (packet.startsWith(start)) return ofComment(packet.mid(start.size()), comment);
  }
  return {};
}

UnreadableXiphFields UnreadableXiphFields::ofComment(const TagLib::ByteVector& body,
                                                     const TagLib::Ogg::XiphComment* comment) {
  UnreadableXiphFields result;
  unsigned int countOffset = 0;
  unsigned int end = 0;
  const TagLib::Ogg::FieldListMap& read = comment->fieldListMap();
  // How many entries of each name TagLib took so far, to put a kept entry back among them.
  std::map<TagLib::String, unsigned int> readOfName;
  for (const TagLib::ByteVector& entry : entriesOf(body, countOffset, end)) {
    const int separator = entry.find('=');
    if (separator < 1 || !isFieldName(entry.mid(0, static_cast<unsigned int>(separator)))) continue;
    const TagLib::String name = nameOf(entry);
    // TagLib takes no value that is empty (valid all the same) and none that is not UTF-8.
    if (isUtf8(entry) && static_cast<unsigned int>(separator) + 1 < entry.size()) {
      ++readOfName[name];
      continue;
    }
    const auto values = read.find(name);
    result.kept_.push_back({name, values == read.end() ? TagLib::StringList() : values->second, entry, readOfName[name]});
  }
  return result;
}

std::vector<const UnreadableXiphFields::Kept*> UnreadableXiphFields::unchanged(
    const TagLib::Ogg::XiphComment* comment) const {
  const TagLib::Ogg::FieldListMap& now = comment->fieldListMap();
  std::vector<const Kept*> result;
  for (const Kept& kept : kept_) {
    const auto values = now.find(kept.name);
    if ((values == now.end() ? TagLib::StringList() : values->second) == kept.asRead) result.push_back(&kept);
  }
  return result;
}

TagLib::ByteVector UnreadableXiphFields::withKept(const TagLib::ByteVector& body, const std::vector<const Kept*>& kept) {
  unsigned int countOffset = 0;
  unsigned int end = 0;
  const std::vector<TagLib::ByteVector> written = entriesOf(body, countOffset, end);
  if (countOffset == 0) return body;
  // Each kept entry goes back where it stood among the entries of its name, which the write left as
  // they were read; one of a name the save wrote none of goes after all.
  std::map<TagLib::String, unsigned int> writtenOfName;
  for (const TagLib::ByteVector& entry : written) ++writtenOfName[nameOf(entry)];
  std::vector<const TagLib::ByteVector*> entries;
  std::vector<bool> placed(kept.size(), false);
  auto placeKept = [&](const TagLib::String& name, auto belongsHere) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!placed[i] && kept[i]->name == name && belongsHere(*kept[i])) {
        entries.push_back(&kept[i]->stored);
        placed[i] = true;
      }
    }
  };
  std::map<TagLib::String, unsigned int> seenOfName;
  for (const TagLib::ByteVector& entry : written) {
    const TagLib::String name = nameOf(entry);
    const unsigned int seen = seenOfName[name]++;
    placeKept(name, [&](const Kept& field) { return field.before <= seen; });
    entries.push_back(&entry);
    if (seen + 1 == writtenOfName[name]) placeKept(name, [](const Kept&) { return true; });
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!placed[i]) entries.push_back(&kept[i]->stored);
  }
  TagLib::ByteVector result = body.mid(0, countOffset);
  result.append(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(entries.size()), false));
  for (const TagLib::ByteVector* entry : entries) {
    result.append(TagLib::ByteVector::fromUInt(entry->size(), false));
    result.append(*entry);
  }
  result.append(body.mid(end));
  return result;
}

bool UnreadableXiphFields::restore(TagLib::FLAC::File* file) const {
  const std::vector<const Kept*> kept = unchanged(file->xiphComment(true));
  if (kept.empty()) return true;
  const std::vector<Block> blocks = blocksOf(file);
  const std::optional<Block> comment = firstOfType(blocks, kCommentType);
  if (!comment) return true;
  const TagLib::ByteVector written = bodyOf(file, *comment);
  const TagLib::ByteVector body = withKept(written, kept);
  if (body.size() > kLargestBlock) return false;
  const unsigned int grown = body.size() - written.size();
  if (grown == 0) return true;
  // The padding after the comment gives up the room first, while the comment's offset still holds.
  const std::optional<Block> padding = firstOfType(blocks, kPaddingType);
  if (padding && padding->offset > comment->offset && padding->length >= grown) {
    TagLib::ByteVector shorter = blockHeader(padding->headerByte, padding->length - grown);
    shorter.append(TagLib::ByteVector(padding->length - grown, '\0'));
    file->insert(shorter, static_cast<unsigned long>(padding->offset), kBlockHeaderSize + padding->length);
  }
  TagLib::ByteVector block = blockHeader(comment->headerByte, body.size());
  block.append(body);
  file->insert(block, static_cast<unsigned long>(comment->offset), kBlockHeaderSize + comment->length);
  return true;
}

bool UnreadableXiphFields::save(TagLib::Ogg::File* file, const TagLib::Ogg::XiphComment* comment) const {
  const std::vector<const Kept*> kept = unchanged(comment);
  if (kept.empty()) return file->save();
  // The packet as the file's own save renders it, with the kept fields; saved as the Ogg file saves
  // its packets, which leaves it as set.
  const bool vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file) != nullptr;
  TagLib::ByteVector packet = vorbis ? kVorbisCommentStart : kOpusCommentStart;
  packet.append(withKept(comment->render(false), kept));
  if (vorbis) packet.append(kFramingBit);
  file->setPacket(1, packet);
  return file->TagLib::Ogg::File::save();
}
