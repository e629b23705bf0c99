#pragma once
// The top-level chunks of a RIFF WAVE (or AIFF) file and the fields of its INFO lists, found as
// TagLib 1.13 finds them (RIFF::File, RIFF::Info::Tag), so that what TagLib leaves out of them can be
// told and kept. Reads through the TagLib file's stream; never throws for what the bytes hold.
#include <vector>

#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

namespace riff {

struct Chunk {
  long offset = 0;  // of its header
  TagLib::ByteVector id;
  unsigned int size = 0;     // of its data
  unsigned int padding = 0;  // the byte that follows data of an odd size
  long end() const { return offset + 8 + static_cast<long>(size) + padding; }
};

// The chunks behind the "RIFF" header and the form type, up to the first with an invalid name or a
// size that passes the end of the file; none for a file that is no RIFF WAVE file. The chunks of an
// AIFF file (its "FORM" header, sizes big-endian) are found the same way.
std::vector<Chunk> chunksOf(TagLib::File* file);
// Whether the file is an AIFF file, whose sizes are big-endian.
bool isBigEndian(TagLib::File* file);
TagLib::ByteVector dataOf(TagLib::File* file, const Chunk& chunk);
// Whether the chunk's data is an INFO list: a "LIST" chunk whose data begins with "INFO".
bool isInfoList(TagLib::File* file, const Chunk& chunk);

struct InfoField {
  TagLib::ByteVector id;
  TagLib::ByteVector text;    // its data up to the first NUL
  TagLib::ByteVector stored;  // as stored: its header, its data and the padding to an even length
};

// The fields of an INFO list's data ("INFO" and the fields), in order, up to the first whose size
// passes the list's end.
std::vector<InfoField> infoFieldsOf(const TagLib::ByteVector& list);
// A name TagLib takes for a chunk or a field: four bytes from 32 to 127.
bool isValidChunkName(const TagLib::ByteVector& name);

// An INFO list chunk holding the fields, as stored, each after the other.
TagLib::ByteVector infoListChunk(const std::vector<const InfoField*>& fields);

// Puts a whole chunk (`bytes`: its header, data and padding) after the last chunk, behind the
// padding an odd end needs; false where the file holds no chunks.
bool appendChunk(TagLib::File* file, const TagLib::ByteVector& bytes);
// Writes the outer chunk's size (in the file's byte order) as the chunks now lie; false where it
// passes what the form can hold or the file holds no chunks.
bool updateFormSize(TagLib::File* file);

}  // namespace riff
