#pragma once
#include <stdexcept>

namespace tessaro::exporter::rekordbox {

// A file that cannot be read or written; the text names the file ("cannot open <path>").
class FileAccessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tessaro::exporter::rekordbox
