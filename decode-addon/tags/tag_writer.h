#pragma once
// Putting a tag record into an audio file by path, or into a copy of an in-memory file. Writing only
// adds and replaces: absent fields leave the file's values alone. Failures are reported through
// `error`. A path write saves the tags into a copy in memory and then rewrites the file in place
// (FileRewrite), so the file stays the same file (its other names, owner, group, mode, extended
// attributes, also in a folder that takes no new files), a failed write leaves it as it was, and
// path writes to one file, in this process or another, run one after another.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <taglib/fileref.h>

#include "decode-addon/tags/audio_tags.h"

namespace TagLib {
namespace ID3v2 {
class Tag;
}
namespace MP4 {
class Tag;
}
namespace Ogg {
class XiphComment;
}
namespace FLAC {
class File;
}
}  // namespace TagLib

// id3Version: 3 or 4. Throws std::system_error for a malformed UTF-8 path.
void writeTagsToPath(const std::string& path, const AudioTags& tags, std::string& error, int id3Version);

// The changed file, or an unchanged copy of the input when the write failed.
std::vector<std::uint8_t> writeTagsToBuffer(const std::uint8_t* bytes, std::size_t length, const AudioTags& tags,
                                            std::string& error, int id3Version);

void saveTagsToFile(const TagLib::FileRef& reference, const AudioTags& tags, std::string& error, int id3Version);

void writeId3v2Tags(TagLib::ID3v2::Tag* tag, const AudioTags& tags, int id3Version);
void writeMp4Tags(TagLib::MP4::Tag* tag, const AudioTags& tags);
void writeXiphTags(TagLib::Ogg::XiphComment* comment, const AudioTags& tags, TagLib::FLAC::File* flacFile);
