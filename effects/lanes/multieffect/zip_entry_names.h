#pragma once
// The entry names of a zip archive in memory, read from its central directory the way juce::ZipFile
// reads them, so that they can be checked before JUCE makes texts of them: JUCE keeps each name's
// bytes as given (String::fromUTF8), whatever their form.
#include <cstddef>
#include <string_view>
#include <vector>

namespace tessaro {

// Every name juce::ZipFile would give for the data, in its order, as views into the data. Like JUCE:
// the end-of-central-directory record is the last one found in the last MiB, stepping back from the
// end 22 bytes at a time; its directory offset may point just past the first header's signature;
// the directory runs to the data's end, and reading stops at the first header that does not fit in
// it, or after the record's count of entries. Headers are not checked for their signature.
std::vector<std::string_view> zipEntryNames(const void* data, std::size_t size);

}  // namespace tessaro
