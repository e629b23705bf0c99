#pragma once
// A TagLib stream over an open file that keeps TagLib's writes as an edit in memory instead of
// making them: a save through it changes nothing on disk, and reads see the edited content. The
// edit (decode-addon/files/file_edit.h) holds only the bytes TagLib wrote, so a save costs the memory
// of the tag, whatever the size of the file. The stream keeps a file name, so that TagLib recognises
// the file type by its extension.
#include <cstdint>
#include <string>
#include <vector>

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

#include "decode-addon/files/file_edit.h"

class EditStream : public TagLib::IOStream {
 public:
  // `file`: a descriptor open for reading that outlives the stream; `size`: the file's length;
  // `name`: what TagLib sees as the file's name. A read-only stream refuses TagLib's saves.
  EditStream(int file, std::uint64_t size, std::string name, bool readOnly);

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return readOnly_; }
  bool isOpen() const override { return true; }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override;
  long length() override;
  void truncate(long length) override;

  // Whether a read of the file failed; TagLib takes a failed read for the end of the file, so a
  // save after one is not to be trusted.
  bool readFailed() const noexcept { return readFailed_; }

  // The content as it stands; valid until the stream changes or goes.
  FileEdit edit() const;

 private:
  struct Piece {
    std::uint64_t length;
    std::uint64_t fileOffset;  // of a run of the file's own bytes
    TagLib::ByteVector bytes;  // the written bytes; empty for a run of the file's own bytes
  };

  // Replaces `count` bytes from `start` (within the content) with the bytes.
  void replace(std::uint64_t start, std::uint64_t count, const TagLib::ByteVector& bytes);
  // Splits the pieces so that one starts at `offset` (at most the length); its index.
  std::size_t splitAt(std::uint64_t offset);
  // Makes the content reach `offset`, with zeros, as a file written past its end does. Throws
  // std::length_error for more than 4 GiB of zeros.
  void extendTo(std::uint64_t offset);

  int file_;
  std::string name_;
  bool readOnly_;
  bool readFailed_ = false;
  std::vector<Piece> pieces_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};
