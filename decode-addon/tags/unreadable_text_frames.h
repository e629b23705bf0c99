#pragma once
// ID3v2 text frames whose text TagLib cannot decode (UTF-8 or UTF-16 that is not valid) read as
// empty, and a save would write them back empty: another program's text, lost by a write of another
// field. Their stored bytes are taken from the tag as it lies in the file before the save, and put
// back (as frames TagLib carries without reading them) wherever the write left them as they were
// read. Only frames stored plainly are kept this way (no tag-wide unsynchronisation, no compressed,
// encrypted or unsynchronised frame, ID3v2.3 or 2.4). Where the tag's comment reads as empty, its
// comment frames are kept too, since TagLib's copy between an MPEG file's tags would remove them all;
// those that TagLib reads go back as it reads them.
#include <vector>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

class UnreadableTextFrames {
 public:
  // The frames of the ID3v2 tag `tag` that TagLib read from `file` (an MPEG file's leading tag, or
  // the tag chunk of a WAV or AIFF file) whose stored text it could not decode.
  static UnreadableTextFrames of(TagLib::File* file, TagLib::ID3v2::Tag* tag);
  // The frames of the stored tag `stored` (from its header on) whose text TagLib could not decode,
  // matched to the frames of TagLib's `tag` read from it.
  static UnreadableTextFrames ofStoredTag(const TagLib::ByteVector& stored, TagLib::ID3v2::Tag* tag);

  // Puts the stored bytes back in place of each frame that is still in the tag as it was read, or
  // that a save took out with every frame of its ID (TagLib's copy of an empty field between an
  // MPEG file's tags); whether any was put back. A frame once put back is left as it is by later calls.
  bool restore();
  bool empty() const noexcept { return kept_.empty(); }

 private:
  struct Kept {
    const TagLib::ID3v2::Frame* frame;  // as TagLib read it, or as put back
    TagLib::ByteVector asRead;           // its rendering then
    TagLib::ByteVector stored;           // the frame as stored, with an ID3v2.4 header
    bool putBack = false;                // `frame` holds the stored bytes
    bool readable = false;               // a comment frame TagLib reads, kept for the copy's sake
  };

  TagLib::ID3v2::Tag* tag_ = nullptr;
  std::vector<Kept> kept_;
};
