/*
 * Opens a descriptor and wraps it in a TagLib stream that bears the given name, returning null if
 * either step fails.
 */
#include "decode-addon/tags/named_file_stream.h"

#include "common/long-paths/local_file.h"

std::unique_ptr<NamedFileStream> NamedFileStream::open(const std::string& path, bool readOnly, std::string name) {
  using tessaro::paths::FileAccess;
  const int descriptor = tessaro::paths::openDescriptor(path, readOnly ? FileAccess::ReadOnly : FileAccess::ReadWrite);
  if (descriptor < 0) return nullptr;
  // Plain new is used because std::make_unique cannot reach the private constructor.
  std::unique_ptr<NamedFileStream> stream(new NamedFileStream(descriptor, readOnly, std::move(name)));
  // The stream owns the descriptor only once it has opened it.
  if (!stream->isOpen()) {
    tessaro::paths::closeDescriptor(descriptor);
    return nullptr;
  }
  return stream;
}
