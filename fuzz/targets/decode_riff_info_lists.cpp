// trackdecode's look into a WAV file's INFO lists for the fields TagLib leaves out of them, on any
// bytes, and their putting back after TagLib's save, as a write of other fields makes them: where they
// are put back, the file's chunks must still be read to the RIFF chunk's end, every list kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

#include "decode-addon/tags/byte_buffer_stream.h"
#include "decode-addon/tags/riff_info_lists.h"
#include "decode-addon/tags/tag_file_factory.h"
#include "decode-addon/tags/unread_info_fields.h"

namespace {

constexpr std::size_t kLargestInput = 1 << 20;

std::size_t infoListsIn(TagLib::File* file) {
  std::size_t count = 0;
  for (const riff::Chunk& chunk : riff::chunksOf(file)) count += riff::isInfoList(file, chunk) ? 1 : 0;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  ByteBufferStream stream(TagLib::ByteVector(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size)));
  const std::unique_ptr<TagLib::File> file(TagFileFactory::wav(&stream));
  if (!file || !file->isValid()) return 0;
  const UnreadInfoFields unread = UnreadInfoFields::of(file.get());
  if (!file->save()) return 0;
  const std::size_t saved = infoListsIn(file.get());
  if (!unread.restore(file.get()) || unread.empty()) return 0;
  // The chunks still reach the RIFF chunk's end, and no list was lost.
  const std::vector<riff::Chunk> chunks = riff::chunksOf(file.get());
  if (chunks.empty() || infoListsIn(file.get()) < saved) std::abort();
  file->seek(4);
  if (file->readBlock(4).toUInt(false) != static_cast<unsigned int>(chunks.back().end() - 8)) std::abort();
  return 0;
}
