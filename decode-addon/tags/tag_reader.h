#pragma once
// Filling a tag record from an audio file by path or from memory: TagLib's generic tag and audio
// properties, then the fields of the format's own tag (ID3v2 frames, MP4 items, Xiph comments).
// Failures are reported through `error`, with a default record.
#include <cstddef>
#include <cstdint>
#include <string>

#include <taglib/fileref.h>
#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

#include "decode-addon/tags/audio_tags.h"

namespace TagLib {
namespace ID3v2 {
class Tag;
}
namespace MP4 {
class Tag;
class Item;
}
namespace Ogg {
class XiphComment;
}
namespace FLAC {
class File;
}
}  // namespace TagLib

// Throws std::system_error for a malformed UTF-8 path.
AudioTags readTagsFromPath(const std::string& path, std::string& error);
AudioTags readTagsFromBuffer(const std::uint8_t* bytes, std::size_t length, std::string& error);
AudioTags readTagsFromFile(const TagLib::FileRef& file, std::string& error);

// Opens in-memory bytes by their first bytes (WAV, AIFF, FLAC, else TagLib's own recognition).
// The stream must outlive the reference. A reference whose file is not valid is null.
TagLib::FileRef openTagStream(TagLib::IOStream* stream, const TagLib::ByteVector& bytes);

void readId3v2Tags(TagLib::ID3v2::Tag* tag, AudioTags& tags);
void readMp4Tags(TagLib::MP4::Tag* tag, AudioTags& tags);
void readXiphTags(TagLib::Ogg::XiphComment* comment, AudioTags& tags, TagLib::FLAC::File* flacFile);

std::string mp4ItemText(const TagLib::MP4::Item& item);

// A stored number as 0 to 5 stars: up to 5 as it is (negatives 0), up to 100 a percentage, above
// that a fraction of 255.
std::int32_t parseRating(std::int64_t value);
