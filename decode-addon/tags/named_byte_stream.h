#pragma once
// A TagLib stream over bytes in memory that keeps a file name, so that TagLib recognises the file type
// by its extension exactly as it would on the file itself.
#include <string>

#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>

class NamedByteStream : public TagLib::ByteVectorStream {
 public:
  NamedByteStream(const TagLib::ByteVector& data, std::string name)
      : TagLib::ByteVectorStream(data), name_(std::move(name)) {}

  TagLib::FileName name() const override { return name_.c_str(); }

 private:
  std::string name_;
};
