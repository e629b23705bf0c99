#include "decode-addon/tags/unreadable_text_frames.h"

#include <taglib/aifffile.h>
#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorlist.h>
#include <taglib/tstring.h>
#include <taglib/unknownframe.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "decode-addon/tags/id3v2_stored_frame.h"

namespace {

struct StoredFrame {
  TagLib::ByteVector body;
  bool unreadable;
};

bool isTextFrame(const TagLib::ByteVector& id) { return id.startsWith("T") || id == "COMM" || id == "USLT"; }

bool isUtf8(const TagLib::ByteVector& text) { return TagLib::String(text, TagLib::String::UTF8).data(TagLib::String::UTF8) == text; }

// A UTF-8 field as TagLib reads it: without the NULs that end it, split at NULs into strings, each
// decoded on its own and ended at a NUL it holds. A comment or lyrics body holds two strings, its
// description and its text (`twoStrings`), so a NUL inside the text ends it there; a text frame
// holds one between each two NULs.
bool isUtf8Field(const TagLib::ByteVector& field, bool twoStrings) {
  unsigned int length = field.size();
  while (length > 0 && field[length - 1] == 0) --length;
  const TagLib::ByteVectorList strings =
      TagLib::ByteVectorList::split(field.mid(0, length), TagLib::ByteVector(1, 0), 1, twoStrings ? 2 : 0);
  return std::all_of(strings.begin(), strings.end(), isUtf8);
}

// Whole UTF-16 units without a lone surrogate; each string of `withMarks` text starts with its own
// byte-order mark, other text is big-endian.
bool isUtf16(const TagLib::ByteVector& text, bool withMarks) {
  if (text.size() % 2 != 0) return false;
  bool bigEndian = true;
  bool atStart = true;
  bool awaitingLow = false;
  for (unsigned int at = 0; at < text.size(); at += 2) {
    const auto first = static_cast<unsigned char>(text[at]);
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (withMarks && atStart && ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF))) {
      bigEndian = first == 0xFE;
      atStart = false;
      continue;
    }
    const unsigned int unit = bigEndian ? (first << 8U) | second : (second << 8U) | first;
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (awaitingLow != low) return false;
    awaitingLow = high;
    atStart = unit == 0;
  }
  return !awaitingLow;
}

// Whether TagLib decodes the text of a text, comment or lyrics frame's body as it is stored.
bool isReadable(const TagLib::ByteVector& id, const TagLib::ByteVector& body) {
  const bool withDescription = id == "COMM" || id == "USLT";
  const unsigned int textStart = withDescription ? 4 : 1;
  if (body.size() <= textStart) return true;
  const TagLib::ByteVector text = body.mid(textStart);
  switch (body[0]) {
    case 1:
      return isUtf16(text, true);
    case 2:
      return isUtf16(text, false);
    case 3:
      return isUtf8Field(text, withDescription);
    default:
      return true;  // Latin-1, or an encoding TagLib reads in its own way
  }
}

bool isFrameId(const TagLib::ByteVector& id) {
  return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The size of the frame at the start of `frame`, read as TagLib reads it: ID3v2.4 sizes are
// synchsafe, except where a writer stored a plain one that TagLib recognises by the next frame's ID.
unsigned int frameSizeOf(const TagLib::ByteVector& frame, unsigned int version) {
  const TagLib::ByteVector field = frame.mid(4, 4);
  if (version == 3) return field.toUInt();
  const unsigned int synchsafe = TagLib::ID3v2::SynchData::toUInt(field);
  if (synchsafe <= 127 || isFrameId(frame.mid(synchsafe + 10, 4))) return synchsafe;
  const unsigned int plain = field.toUInt();
  return isFrameId(frame.mid(plain + 10, 4)) ? plain : synchsafe;
}

// The frames of a stored tag, by ID in their order, read as TagLib reads them; empty for a tag that
// is not stored plainly.
std::map<TagLib::ByteVector, std::vector<StoredFrame>> storedFrames(const TagLib::ByteVector& stored) {
  std::map<TagLib::ByteVector, std::vector<StoredFrame>> frames;
  if (stored.size() < TagLib::ID3v2::Header::size() || !stored.startsWith(TagLib::ID3v2::Header::fileIdentifier())) return frames;
  const TagLib::ID3v2::Header header(stored.mid(0, TagLib::ID3v2::Header::size()));
  const unsigned int version = header.majorVersion();
  if ((version != 3 && version != 4) || header.unsynchronisation()) return frames;
  const unsigned int end = std::min<unsigned int>(stored.size(), header.completeTagSize() - (header.footerPresent() ? 10 : 0));
  unsigned int offset = TagLib::ID3v2::Header::size();
  if (header.extendedHeader()) {
    TagLib::ID3v2::ExtendedHeader extended;
    extended.setData(stored.mid(offset));
    if (extended.size() > end - offset) return frames;
    offset += extended.size();
  }
  constexpr unsigned int kFrameHeaderSize = 10;
  while (offset + kFrameHeaderSize <= end && stored[offset] != 0) {
    const TagLib::ByteVector rest = stored.mid(offset, end - offset);
    const unsigned int size = frameSizeOf(rest, version);
    if (size == 0 || size > rest.size() - kFrameHeaderSize) break;
    const TagLib::ByteVector id = rest.mid(0, 4);
    const TagLib::ByteVector body = rest.mid(kFrameHeaderSize, size);
    // No format flags (compression, encryption, unsynchronisation, grouping, data length), and no
    // mark that the frame goes when the tag changes.
    const auto status = static_cast<unsigned char>(rest[8]);
    const bool plain = rest[9] == 0 && (status & (version == 4 ? 0x40U : 0x80U)) == 0;
    frames[id].push_back({body, plain && isTextFrame(id) && !isReadable(id, body)});
    offset += kFrameHeaderSize + size;
  }
  return frames;
}

// The body of the first chunk named "ID3 " or "id3 " in a RIFF (little-endian) or an IFF
// (big-endian) file; empty when there is none.
TagLib::ByteVector tagChunkOf(TagLib::File* file, bool bigEndian) {
  const long length = file->length();
  long offset = 12;
  while (offset <= length - 8) {
    file->seek(offset);
    const TagLib::ByteVector header = file->readBlock(8);
    if (header.size() < 8) break;
    const long size = header.toUInt(4U, bigEndian);
    if (size > length - offset - 8) break;
    if (header.startsWith("ID3 ") || header.startsWith("id3 ")) {
      file->seek(offset + 8);
      return file->readBlock(static_cast<unsigned long>(size));
    }
    offset += 8 + size + (size & 1);
  }
  return {};
}

TagLib::ByteVector storedTagOf(TagLib::File* file) {
  if (dynamic_cast<TagLib::MPEG::File*>(file) != nullptr) {
    file->seek(0);
    const TagLib::ByteVector start = file->readBlock(TagLib::ID3v2::Header::size());
    if (start.size() < TagLib::ID3v2::Header::size() || !start.startsWith(TagLib::ID3v2::Header::fileIdentifier())) return {};
    file->seek(0);
    return file->readBlock(TagLib::ID3v2::Header(start).completeTagSize());
  }
  if (dynamic_cast<TagLib::RIFF::WAV::File*>(file) != nullptr) return tagChunkOf(file, false);
  if (dynamic_cast<TagLib::RIFF::AIFF::File*>(file) != nullptr) return tagChunkOf(file, true);
  return {};
}

}  // namespace

UnreadableTextFrames UnreadableTextFrames::of(TagLib::File* file, TagLib::ID3v2::Tag* tag) {
  if (file == nullptr || tag == nullptr) return {};
  const long position = file->tell();
  UnreadableTextFrames frames = ofStoredTag(storedTagOf(file), tag);
  file->seek(position);
  return frames;
}

UnreadableTextFrames UnreadableTextFrames::ofStoredTag(const TagLib::ByteVector& stored, TagLib::ID3v2::Tag* tag) {
  UnreadableTextFrames result;
  result.tag_ = tag;
  if (tag == nullptr) return result;
  // Where the comment reads as empty, TagLib's copy between an MPEG file's tags takes it for one to
  // remove, and removes every comment frame with it: all of them are kept.
  const bool commentReadsAsNone = tag->comment().isEmpty();
  for (const auto& [id, frames] : storedFrames(stored)) {
    const bool keepAll = commentReadsAsNone && id == "COMM";
    if (!keepAll && std::none_of(frames.begin(), frames.end(), [](const StoredFrame& frame) { return frame.unreadable; })) {
      continue;
    }
    // TagLib keeps a tag's frames of one ID in their stored order; where it left out or renamed one,
    // the frames cannot be matched and are left to TagLib.
    const TagLib::ID3v2::FrameList& read = tag->frameList(id);
    if (read.size() != frames.size()) continue;
    auto frame = read.begin();
    for (const StoredFrame& storedFrame : frames) {
      if (storedFrame.unreadable || keepAll) {
        result.kept_.push_back({*frame, (*frame)->render(), id3v2StoredFrame(id, storedFrame.body), false, !storedFrame.unreadable});
      }
      ++frame;
    }
  }
  return result;
}

bool UnreadableTextFrames::restore() {
  // Whether a save took out every frame of an ID is seen before any of them is put back.
  std::set<TagLib::ByteVector> emptied;
  for (const Kept& kept : kept_) {
    const TagLib::ByteVector id = kept.stored.mid(0, 4);
    if (tag_->frameList(id).isEmpty()) emptied.insert(id);
  }
  // The header of a tag of the version the frames kept are stored in.
  TagLib::ID3v2::Header storedHeader;
  storedHeader.setMajorVersion(4);
  bool restored = false;
  for (Kept& kept : kept_) {
    const TagLib::ID3v2::FrameList& frames = tag_->frameList();
    const auto frame = std::find(frames.begin(), frames.end(), kept.frame);
    const bool asRead = frame != frames.end() && (*frame)->render() == kept.asRead;
    if (asRead && (kept.putBack || kept.readable)) continue;
    if (!asRead && emptied.count(kept.stored.mid(0, 4)) == 0) continue;
    if (asRead) tag_->removeFrame(*frame, true);
    // A frame TagLib reads goes back as TagLib reads it, so that it is saved in the tag's version.
    TagLib::ID3v2::Frame* stored = nullptr;
    if (kept.readable) stored = TagLib::ID3v2::FrameFactory::instance()->createFrame(kept.stored, &storedHeader);
    if (stored == nullptr) stored = new TagLib::ID3v2::UnknownFrame(kept.stored);
    tag_->addFrame(stored);
    kept = {stored, stored->render(), kept.stored, true, kept.readable};
    restored = true;
  }
  return restored;
}
