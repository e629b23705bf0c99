// ANLZ files of any bytes: the lenient reader, the framing check and the validator for every file
// kind, and the writer. When the bytes validate without error for a kind, the document read from
// them must be written to bytes that read back as a document written the same way, and that still
// validate without error for that kind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "rekordbox-addon/anlz/framing/anlz_reader.h"
#include "rekordbox-addon/anlz/framing/anlz_writer.h"
#include "rekordbox-addon/anlz/validation/anlz_validator.h"

namespace rb = tessaro::exporter::rekordbox;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "ANLZ round trip: %s\n", what);
  std::abort();
}

bool validatesCleanly(std::span<const std::uint8_t> bytes, int kind) {
  rb::ValidationReport report;
  rb::validateAnlzBuffer(bytes, kind, report);
  return report.errors.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  bool clean[3] = {};
  for (int kind = rb::kDatFile; kind <= rb::kTwoExFile; ++kind) {
    rb::AnlzFraming framing;
    rb::checkFraming(bytes, rb::fileKindLabel(kind), framing);
    clean[kind] = validatesCleanly(bytes, kind);
  }

  const rb::AnlzDocument document = rb::parseDocument(bytes);
  rb::Bytes written;
  try {
    written = rb::serializeDocument(document);
  } catch (const std::length_error&) {
    return 0;  // a length that does not fit its field
  }
  // The promise holds for files that validate: a broken file is read leniently, and reading it
  // written back may take more of it.
  if (!clean[rb::kDatFile] && !clean[rb::kExtFile] && !clean[rb::kTwoExFile]) return 0;
  const rb::Bytes again = rb::serializeDocument(rb::parseDocument(written));
  if (again != written) fail("the written file does not read back as the same document");
  for (int kind = rb::kDatFile; kind <= rb::kTwoExFile; ++kind) {
    if (clean[kind] && !validatesCleanly(written, kind)) fail("a valid file no longer validates once written");
  }
  return 0;
}
