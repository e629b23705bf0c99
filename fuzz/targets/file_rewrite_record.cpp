// A rewrite journal's record (common/file-replacement RewriteRecord) on any bytes, taken as a whole
// journal, as the next open of a file reads one a killed writer left: its length from its tail,
// then the record. A record it accepts must describe exactly the bytes before it and be written back
// to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "common/file-replacement/rewrite_record.h"

using tessaro::files::RewriteRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> journal(reinterpret_cast<const std::byte*>(data), size);
  if (size < RewriteRecord::kTailBytes) return 0;
  const std::optional<std::size_t> length = RewriteRecord::recordBytes(journal.last(RewriteRecord::kTailBytes), size);
  if (!length) return 0;
  if (*length < RewriteRecord::kTailBytes || *length > size) std::abort();
  const std::span<const std::byte> bytes = journal.last(*length);
  const std::optional<RewriteRecord> record = RewriteRecord::parse(bytes, size);
  if (!record) return 0;
  if (record->dataLength() + bytes.size() != size) std::abort();
  std::uint64_t end = 0;
  for (const RewriteRecord::Extent& extent : record->extents) {
    if (extent.length == 0 || extent.offset < end || extent.offset + extent.length > record->newSize) std::abort();
    end = extent.offset + extent.length;
  }
  const std::vector<std::byte> written = record->encode();
  if (written.size() != bytes.size() || !std::equal(written.begin(), written.end(), bytes.begin())) std::abort();
  return 0;
}
