#pragma once
#include <cstdio>
#include <string>

namespace tessaro::exporter::rekordbox {

// Opens a file by its UTF-8 path with close-on-exec, or gives null. A path holding a zero byte or
// text that is not UTF-8 names no file and is not opened.
std::FILE* openFile(const std::string& path, const char* mode);

}  // namespace tessaro::exporter::rekordbox
