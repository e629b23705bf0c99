#pragma once
// A TagLib file stream over a close-on-exec descriptor that keeps a file name, so that TagLib still
// recognises the file type by its extension.
#include <memory>
#include <string>

#include <taglib/tfilestream.h>

class NamedFileStream : public TagLib::FileStream {
 public:
  // Opens the file at a UTF-8 path; null when it cannot be opened. `name` is what TagLib sees as the
  // file's name. Throws std::system_error for a malformed path.
  static std::unique_ptr<NamedFileStream> open(const std::string& path, bool readOnly, std::string name);

  TagLib::FileName name() const override { return name_.c_str(); }

 private:
  NamedFileStream(int descriptor, bool readOnly, std::string name)
      : TagLib::FileStream(descriptor, readOnly), name_(std::move(name)) {}

  std::string name_;
};
