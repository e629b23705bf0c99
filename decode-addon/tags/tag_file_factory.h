#pragma once
// The TagLib file classes that the tag code constructs itself. TagLib 1.13 orders the constructor
// arguments differently from TagLib 2 (the ID3v2 frame factory comes first, and the RIFF classes take
// none), so the difference lives here and nowhere else.
#include <taglib/tiostream.h>
#include <taglib/tfile.h>

class TagFileFactory {
 public:
  // Each reads the audio properties at average accuracy with TagLib's default ID3v2 frame factory.
  static TagLib::File* wav(TagLib::IOStream* stream);
  static TagLib::File* aiff(TagLib::IOStream* stream);
  static TagLib::File* flac(TagLib::IOStream* stream);
};
