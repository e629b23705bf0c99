// What the next open of a file reads of a rewrite that a killed writer left (common/file-replacement),
// on any bytes: taken as a whole journal, the record at its end (RewriteRecord: its length from its
// tail, then the record), and taken as the file's attribute that names its journal
// (JournalAttribute), and as the token a journal carries (parseToken). A record it accepts must
// describe exactly the bytes before it, hold the hashes of every block of the larger size, and be
// written back to the bytes it came from; an attribute it accepts must name an absolute, normal path
// ending in a journal's name, and a path from the top that climbs out of nothing and ends in the same
// name, or, without one, a journal in a folder for journals, and be written back the same; a token it
// accepts must be written back the same.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file-replacement/content_hash.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/rewrite_record.h"

using tessaro::files::JournalAttribute;
using tessaro::files::RewriteRecord;
using tessaro::files::RewriteToken;

namespace {

bool isHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void readAsAttribute(std::string_view text) {
  const std::optional<JournalAttribute> attribute = JournalAttribute::parse(text);
  if (!attribute) return;
  if (!attribute->path.is_absolute() || attribute->fromTop.is_absolute() || attribute->encode() != text) std::abort();
  for (const std::filesystem::path& part : attribute->fromTop) {
    if (part == ".." || part == ".") std::abort();
  }
  constexpr std::string_view kSuffix = ".rewrite-journal";
  const std::string name = attribute->path.filename().native();
  if (!name.ends_with(kSuffix) || name.size() < kSuffix.size() + 2) std::abort();
  if (attribute->fromTop.empty()) {
    // Only in a folder for journals, named by 32 hexadecimal digits.
    const std::filesystem::path folder = attribute->path.parent_path();
    const bool inCache = folder.filename() == "rewrite-journals" && folder.parent_path().filename() == "tessaro";
    const bool inVarTmp = folder.parent_path() == "/var/tmp" && folder.filename().native().starts_with("tessaro-");
    if ((!inCache && !inVarTmp) || name.size() != 32 + kSuffix.size() || !isHex(std::string_view(name).substr(0, 32))) std::abort();
  }
}

void readAsToken(std::string_view text) {
  const std::optional<RewriteToken> token = tessaro::files::parseToken(text);
  if (token && tessaro::files::ContentHash::hexText(*token) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  readAsAttribute(std::string_view(reinterpret_cast<const char*>(data), size));
  readAsToken(std::string_view(reinterpret_cast<const char*>(data), size));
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
