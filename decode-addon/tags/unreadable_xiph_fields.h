#pragma once
// Fields of a Xiph comment (a FLAC file's comment block, an Ogg Vorbis or Opus file's comment
// packet) whose stored text is not valid UTF-8, or empty: TagLib leaves them out when it reads the
// comment, so a save would lose them, another program's text, on a write of another field. Their
// stored bytes are taken from the file before the save and put back beside the fields the save wrote,
// among those of their name where they stood, for each field the write left as it was read. In a FLAC file they are appended to the block the save wrote,
// and the padding that follows gives up the room, so that the audio stays where it lies wherever the
// padding suffices; an Ogg file is saved with them in its comment packet.
#include <vector>

#include <taglib/flacfile.h>
#include <taglib/oggfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tstringlist.h>
#include <taglib/xiphcomment.h>

class UnreadableXiphFields {
 public:
  // The unreadable fields of the file's stored comment, with the values TagLib read for their names;
  // none for a file that is no FLAC, Ogg Vorbis or Ogg Opus file. Call before any field is set.
  static UnreadableXiphFields of(TagLib::File* file);

  // After the save: appends the stored fields whose names still hold the values read to the comment
  // block the save wrote. False when the block would pass the 16-MiB limit of a FLAC block (nothing
  // is then changed).
  bool restore(TagLib::FLAC::File* file) const;

  // Saves an Ogg Vorbis or Opus file, its comment packet holding the stored fields whose names still
  // hold the values read beside those of `comment`, the file's tag; the save's outcome.
  bool save(TagLib::Ogg::File* file, const TagLib::Ogg::XiphComment* comment) const;

 private:
  struct Kept {
    TagLib::String name;
    TagLib::StringList asRead;
    TagLib::ByteVector stored;  // "NAME=value" as stored
    unsigned int before;        // how many entries of its name that TagLib took stood before it
  };

  static UnreadableXiphFields ofComment(const TagLib::ByteVector& body, const TagLib::Ogg::XiphComment* comment);
  // The kept fields whose names the write left as they were read.
  std::vector<const Kept*> unchanged(const TagLib::Ogg::XiphComment* comment) const;
  // A comment's body, as a save rendered it, with the kept fields.
  static TagLib::ByteVector withKept(const TagLib::ByteVector& body, const std::vector<const Kept*>& kept);

  std::vector<Kept> kept_;
};
