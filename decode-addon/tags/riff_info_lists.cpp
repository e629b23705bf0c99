/*
 * Walks the chunks of WAVE and AIFF files and adds to their end. appendChunk and updateFormSize
 * walk the file anew through chunksOf, so they work from its present state, whereas a Chunk kept
 * by a caller goes stale once bytes before it move. Functions that take the file may move its
 * position without restoring it. The INFO field functions work on bytes in memory alone.
 */
#include "decode-addon/tags/riff_info_lists.h"

#include <algorithm>
#include <limits>

namespace riff {
namespace {

constexpr long kHeaderSize = 8;
const TagLib::ByteVector kInfo("INFO", 4);

}  // namespace

bool isValidChunkName(const TagLib::ByteVector& name) {
  return name.size() == 4 &&
         std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 127; });
}

bool isBigEndian(TagLib::File* file) {
  file->seek(0);
  const TagLib::ByteVector header = file->readBlock(12);
  return header.size() == 12 && header.startsWith("FORM") && (header.mid(8, 4) == "AIFF" || header.mid(8, 4) == "AIFC");
}

std::vector<Chunk> chunksOf(TagLib::File* file) {
  std::vector<Chunk> chunks;
  const long length = file->length();
  const bool bigEndian = isBigEndian(file);
  file->seek(0);
  const TagLib::ByteVector header = file->readBlock(12);
  if (!bigEndian && (header.size() < 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")) return chunks;
  long offset = 12;
  while (offset + kHeaderSize <= length) {
    file->seek(offset);
    const TagLib::ByteVector chunkHeader = file->readBlock(kHeaderSize);
    if (chunkHeader.size() < kHeaderSize) break;
    Chunk chunk{offset, chunkHeader.mid(0, 4), chunkHeader.toUInt(4U, bigEndian), 0};
    // The sum is made in long long, because a 32-bit long could overflow with a large size. Past
    // this check the end lies within the file, so the narrower sum below fits.
    if (!isValidChunkName(chunk.id) || static_cast<long long>(offset) + kHeaderSize + chunk.size > length) break;
    const long dataEnd = offset + kHeaderSize + static_cast<long>(chunk.size);
    // A byte after odd data is its padding when it is zero or a chunk's name follows it.
    if ((dataEnd & 1) != 0) {
      // A chunk at 12 with 5 bytes of data ends at 25. If the byte there is zero, or the four
      // after it form a name, the next chunk starts at 26, otherwise at 25. At the end of the file
      // nothing is read and no padding is counted.
      file->seek(dataEnd);
      const TagLib::ByteVector after = file->readBlock(5);
      if (!after.isEmpty() && (after[0] == '\0' || (after.size() == 5 && isValidChunkName(after.mid(1, 4))))) chunk.padding = 1;
    }
    chunks.push_back(chunk);
    offset = chunk.end();
  }
  return chunks;
}

TagLib::ByteVector dataOf(TagLib::File* file, const Chunk& chunk) {
  file->seek(chunk.offset + kHeaderSize);
  return file->readBlock(chunk.size);
}

bool isInfoList(TagLib::File* file, const Chunk& chunk) {
  if (chunk.id != "LIST" || chunk.size < 4) return false;
  file->seek(chunk.offset + kHeaderSize);
  return file->readBlock(4) == kInfo;
}

std::vector<InfoField> infoFieldsOf(const TagLib::ByteVector& list) {
  std::vector<InfoField> fields;
  if (!list.startsWith(kInfo)) return fields;
  unsigned int at = 4;
  // `at` cannot pass the list's size, since `stored` is clipped to what remains, so the
  // subtraction does not wrap.
  while (list.size() - at >= kHeaderSize) {
    const unsigned int size = list.toUInt(at + 4, false);
    if (size > list.size() - at - kHeaderSize) break;
    const TagLib::ByteVector data = list.mid(at + kHeaderSize, size);
    const int end = data.find('\0');
    // A field of 5 bytes takes 8 + 5 + 1 = 14, or 13 when the list ends without the padding.
    const unsigned int stored = std::min<unsigned int>(kHeaderSize + size + (size & 1U), list.size() - at);
    fields.push_back({list.mid(at, 4), end < 0 ? data : data.mid(0, static_cast<unsigned int>(end)), list.mid(at, stored)});
    at += stored;
  }
  return fields;
}

TagLib::ByteVector infoListChunk(const std::vector<const InfoField*>& fields) {
  TagLib::ByteVector body(kInfo);
  for (const InfoField* field : fields) {
    body.append(field->stored);
    // A field that ended its list without padding gets it here, so the next header starts at an
    // even offset.
    if ((body.size() & 1U) != 0) body.append('\0');
  }
  TagLib::ByteVector chunk("LIST", 4);
  chunk.append(TagLib::ByteVector::fromUInt(body.size(), false));
  chunk.append(body);
  return chunk;
}

bool appendChunk(TagLib::File* file, const TagLib::ByteVector& bytes) {
  const std::vector<Chunk> chunks = chunksOf(file);
  if (chunks.empty()) return false;
  long end = chunks.back().end();
  // The end is odd when the last chunk's data has no padding byte after it.
  if ((end & 1) != 0) {
    file->insert(TagLib::ByteVector(1, '\0'), static_cast<unsigned long>(end), 0);
    ++end;
  }
  // Nothing is replaced, so bytes behind the last valid chunk move behind the new one.
  file->insert(bytes, static_cast<unsigned long>(end), 0);
  return true;
}

bool updateFormSize(TagLib::File* file) {
  const std::vector<Chunk> chunks = chunksOf(file);
  if (chunks.empty()) return false;
  // The size leaves out the form's own 8-byte header: chunks ending at 1000 give 992, written over
  // bytes 4 to 7.
  const long long size = static_cast<long long>(chunks.back().end()) - 8;
  if (size > static_cast<long long>(std::numeric_limits<unsigned int>::max())) return false;
  file->insert(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(size), isBigEndian(file)), 4, 4);
  return true;
}

}  // namespace riff
