#pragma once
// ID3v2 tag chunks ("ID3 ", "id3 ") of a WAV or AIFF file after the first: TagLib reads the first
// chunk's tag and its save removes every tag chunk, so a write of one field would lose another
// program's frames in a later chunk, which readers such as FFmpeg read over the first's. Each later
// chunk is put back as stored after the chunks the save wrote, so that every reader finds what it
// found before; only frames of a name the write changed in the first tag are taken out of it (the
// chunk is then saved anew by TagLib), so that an older value does not stand over the one written.
#include <memory>
#include <string>
#include <vector>

#include <taglib/id3v2tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

#include "decode-addon/tags/unreadable_text_frames.h"

class LaterTagChunks {
 public:
  // Of the file as TagLib read it, `tag` its tag (the first chunk's); none for a file that is no WAV
  // or AIFF file. Call before any field is set.
  static LaterTagChunks of(TagLib::File* file, TagLib::ID3v2::Tag* tag);

  // After the write set the fields, before the save: takes the frames of each name the write changed
  // out of the later chunks. A failure text when a chunk would then be saved anew with a frame that
  // TagLib cannot store; empty otherwise.
  std::string takeWrite();

  // After the save: appends the later chunks. False, with the saved file as TagLib left it, where
  // the chunks it left cannot be read again or the file would pass what its form can hold.
  bool restore(TagLib::File* file, TagLib::ID3v2::Version version) const;
  bool empty() const noexcept { return later_.empty(); }

 private:
  struct Later {
    TagLib::ByteVector name;
    TagLib::ByteVector stored;                // the chunk's data as stored
    std::unique_ptr<TagLib::ID3v2::Tag> tag;  // as TagLib reads it
    UnreadableTextFrames unreadable;
    bool changed = false;  // frames were taken out of it
  };

  TagLib::ID3v2::Tag* first_ = nullptr;
  std::vector<std::pair<std::string, TagLib::ByteVector>> firstAsRead_;  // each frame's name and rendering
  std::vector<Later> later_;
};
