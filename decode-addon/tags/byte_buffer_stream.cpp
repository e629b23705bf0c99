/*
 * Grows the buffer to an insert's start and clips the replaced count before TagLib does the
 * insert.
 */
#include "decode-addon/tags/byte_buffer_stream.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

void ByteBufferStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
  // TagLib counts a byte vector in 32 bits.
  if (start > std::numeric_limits<unsigned int>::max() - data.size()) {
    throw std::length_error("a write past 4 GiB into the buffer");
  }
  const auto size = static_cast<unsigned long>(length());
  // With 10 bytes and a start of 14, the length becomes 14 and the count 0.
  if (start > size) truncate(static_cast<long>(start));
  TagLib::ByteVectorStream::insert(data, start, std::min(replace, static_cast<unsigned long>(length()) - start));
}
