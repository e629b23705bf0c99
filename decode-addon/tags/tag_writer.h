#pragma once
// Putting a tag record into an audio file by path, or into a copy of an in-memory file. Writing only
// adds and replaces: absent fields leave the file's values alone. Failures are reported through
// `error`.
//
// A path write holds the file's lock (decode-addon/files/locked_file.h), so that path writes to one
// file, in this process or another, run one after another and readers never read a tag half
// written. TagLib saves into an edit in memory (EditStream), which holds only the tag, and the edit
// then goes to the file: a tag that fits the room the file has (TagLib keeps some padding for later
// edits) is written in place and the audio stays where it is; a tag that moves the audio goes into
// a new file with the old one's owner, group, mode and extended attributes, renamed into place, so
// that a writer killed part way or a reader holding the file never loses the audio; a file that no
// new file can stand in for (one with other names, an owner the process cannot give a new file, in a
// folder that takes no new files) is rewritten in place, where a kill part way would damage it. A
// failed write leaves the file as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <taglib/fileref.h>

#include "decode-addon/files/locked_file.h"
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

// id3Version: 3 or 4. A lock that another writer holds past `lockDeadline`, and for more than a
// patience once it is that writer's (LockedFile), fails the write with a text that names the file and
// the lock. Throws std::system_error for a malformed UTF-8 path.
void writeTagsToPath(const std::string& path, const AudioTags& tags, std::string& error, int id3Version,
                     LockedFile::Clock::time_point lockDeadline = LockedFile::Clock::now() + LockedFile::kPatience);

// The changed file, or an unchanged copy of the input when the write failed.
std::vector<std::uint8_t> writeTagsToBuffer(const std::uint8_t* bytes, std::size_t length, const AudioTags& tags,
                                            std::string& error, int id3Version);

void saveTagsToFile(const TagLib::FileRef& reference, const AudioTags& tags, std::string& error, int id3Version);

void writeId3v2Tags(TagLib::ID3v2::Tag* tag, const AudioTags& tags, int id3Version);
void writeMp4Tags(TagLib::MP4::Tag* tag, const AudioTags& tags);
void writeXiphTags(TagLib::Ogg::XiphComment* comment, const AudioTags& tags, TagLib::FLAC::File* flacFile);
