#pragma once
// INFO fields of a WAV file that TagLib leaves out when it reads the file's INFO list, so that a save
// would lose them, another program's text, on a write of another field: fields of the list it reads
// (the first) whose text is no UTF-8 (Windows programs store INFO text in their own code page, such
// as Latin-1), has a name it does not take, is read back otherwise, or is an earlier field of a name
// the list holds again (TagLib keeps the last); and every later INFO list, which it neither reads nor
// keeps. Their stored bytes are taken from the file before the save and put back beside what the
// save wrote, for each field whose name the write left as it was read: the fields of the first list
// in the list the save wrote, beside the field of their name where they stood, each later list as a
// list of its own at the end of the file.
#include <vector>

#include <taglib/infotag.h>
#include <taglib/tfile.h>

#include "decode-addon/tags/riff_info_lists.h"

class UnreadInfoFields {
 public:
  // Of the file as TagLib read it; none for a file that is no WAV file. Call before any field is set.
  static UnreadInfoFields of(TagLib::File* file);

  // After the save: puts the kept fields back. False, with the saved file as TagLib left it, where
  // the chunks it left cannot be read again to take them.
  bool restore(TagLib::File* file) const;
  bool empty() const noexcept { return unread_.empty() && laterLists_.empty(); }

 private:
  // Whether the write left the field of that name as it was read.
  bool unchanged(const TagLib::ByteVector& id, const TagLib::RIFF::Info::FieldListMap& now) const;

  struct Unread {
    riff::InfoField field;
    bool beforeRead;  // it stood before the field of its name that TagLib read
  };

  TagLib::RIFF::Info::FieldListMap asRead_;
  std::vector<Unread> unread_;
  std::vector<std::vector<riff::InfoField>> laterLists_;
};
