#pragma once
// Fields of a FLAC file's Xiph comment whose stored text is not valid UTF-8: TagLib leaves them out
// when it reads the comment, so a save would lose them, another program's text, on a write of
// another field. Their stored bytes are taken from the comment block before the save and appended to
// the block the save wrote, for each field the write left as it was read; the padding that follows
// gives up the room, so that the audio stays where it lies wherever the padding suffices.
#include <vector>

#include <taglib/flacfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tstringlist.h>

class UnreadableXiphFields {
 public:
  // The unreadable fields of the file's stored comment block, with the values TagLib read for their
  // names; call before any field is set.
  static UnreadableXiphFields of(TagLib::FLAC::File* file);

  // After the save: appends the stored fields whose names still hold the values read to the comment
  // block the save wrote. False when the block would pass the 16-MiB limit of a FLAC block (nothing
  // is then changed).
  bool restore(TagLib::FLAC::File* file) const;

 private:
  struct Kept {
    TagLib::String name;
    TagLib::StringList asRead;
    TagLib::ByteVector stored;  // "NAME=value" as stored
  };

  std::vector<Kept> kept_;
};
