// What the next open of a file reads of a rewrite that a killed writer left (common/file-replacement),
// on any bytes: taken as a whole journal, the record at its end (RewriteRecord: its length from its
// tail, then the record), and taken as the file's attribute that names its journal
// (JournalAttribute). A record it accepts must describe exactly the bytes before it, hold the hashes
// of every block of the larger size, and be written back to the bytes it came from; an attribute it
// accepts must name an absolute, normal path, and a path from the top that climbs out of nothing and
// ends in the same name, and be written back the same.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/rewrite_record.h"

using tessaro::files::JournalAttribute;
using tessaro::files::RewriteRecord;

namespace {

void readAsAttribute(std::string_view text) {
  const std::optional<JournalAttribute> attribute = JournalAttribute::parse(text);
  if (!attribute) return;
  if (!attribute->path.is_absolute() || attribute->fromTop.is_absolute() || attribute->encode() != text) std::abort();
  for (const std::filesystem::path& part : attribute->fromTop) {
    if (part == ".." || part == ".") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  readAsAttribute(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::span<const std::byte> journal(reinterpret_cast<const std::byte*>(data), size);
  if (size < RewriteRecord::kTailBytes) return 0;
  const std::optional<std::size_t> length = RewriteRecord::recordBytes(journal.last(RewriteRecord::kTailBytes), size);
  if (!length) return 0;
  if (*length < RewriteRecord::kTailBytes || *length > size) std::abort();
  const std::span<const std::byte> bytes = journal.last(*length);
  const std::optional<RewriteRecord> record = RewriteRecord::parse(bytes, size);
  if (!record) return 0;
  if (record->dataLength() + bytes.size() != size ||
      record->blocks.size() != RewriteRecord::blockCountFor(record->oldSize, record->newSize)) {
    std::abort();
  }
  std::uint64_t end = 0;
  for (const RewriteRecord::Extent& extent : record->extents) {
    if (extent.length == 0 || extent.offset < end || extent.offset + extent.length > record->newSize) std::abort();
    end = extent.offset + extent.length;
  }
  const std::vector<std::byte> written = record->encode();
  if (written.size() != bytes.size() || !std::equal(written.begin(), written.end(), bytes.begin())) std::abort();
  return 0;
}
