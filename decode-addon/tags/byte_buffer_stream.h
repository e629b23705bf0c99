#pragma once
// TagLib's stream over bytes in memory, whose inserts behave as a file's do where they reach past
// the end: TagLib 1.13's own moves a negative number of bytes there (a damaged Ogg page a save
// rewrites, say), and the content before the insert reaches the start with zeros, as a file written
// past its end does, the bytes replaced ending at the end.
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>

class ByteBufferStream : public TagLib::ByteVectorStream {
 public:
  using TagLib::ByteVectorStream::ByteVectorStream;

  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
};
