// What the next open of a file reads of a rewrite that a killed writer left (common/file-replacement),
// on any bytes: taken as a whole journal, the record at its end (RewriteRecord: its length from its
// tail, then the record), this build's or an older build's, and taken as the file's attribute that
// names its journal (journalNamedBy), under this build's name of the journal or an older build's. A
// record it accepts must describe exactly the bytes before it, hold a checksum for each piece of its
// extents, and be written back to the bytes it came from; a journal the attribute leads to must be an
// absolute path of the journal's own name with nothing to climb out of its folder.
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

using tessaro::files::RewriteRecord;

namespace {

void readAsAttribute(std::string_view text, std::string_view name) {
  const std::optional<std::filesystem::path> journal = tessaro::files::journalNamedBy(text, name);
  if (!journal) return;
  if (!journal->is_absolute() || journal->filename() != name || journal->native() != text) std::abort();
  for (const std::filesystem::path& part : *journal) {
    if (part == ".." || part == ".") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  readAsAttribute(text, tessaro::files::journalName(0x51f2, 1700000000123456789u));
  readAsAttribute(text, tessaro::files::olderJournalName(0x803, 0x51f2));
  const std::span<const std::byte> journal(reinterpret_cast<const std::byte*>(data), size);
  if (size < RewriteRecord::kTailBytes) return 0;
  const std::optional<std::size_t> length = RewriteRecord::recordBytes(journal.last(RewriteRecord::kTailBytes), size);
  if (!length) return 0;
  if (*length < RewriteRecord::kTailBytes || *length > size) std::abort();
  const std::span<const std::byte> bytes = journal.last(*length);
  const std::optional<RewriteRecord> record = RewriteRecord::parse(bytes, size);
  if (!record) return 0;
  if (record->dataLength() + bytes.size() != size || record->pieceCrcs.size() != record->pieceCount()) std::abort();
  std::uint64_t end = 0;
  for (const RewriteRecord::Extent& extent : record->extents) {
    if (extent.length == 0 || extent.offset < end || extent.offset + extent.length > record->newSize) std::abort();
    end = extent.offset + extent.length;
  }
  const std::vector<std::byte> written = record->encode();
  if (written.size() != bytes.size() || !std::equal(written.begin(), written.end(), bytes.begin())) std::abort();
  return 0;
}
