#pragma once
// File operations of the data folder. Paths are UTF-8 texts, joined with "/"; folders are made 0700
// and files 0600 whatever the umask, since they hold the user's data and sign-in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace beatport {

// The folder, one "/" and the name (also when the name is empty).
std::string joinPath(std::string_view folder, std::string_view name);

// Makes one folder level (its parent must exist) with mode 0700; an existing folder counts as made.
bool makePrivateFolder(const std::string& path);

// The whole file; empty when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces the file through a temporary file of its own (flushed, then renamed), mode 0600.
bool writePrivateFile(const std::string& path, std::string_view bytes);

// Removes a file; true when it is gone afterwards (a missing file counts as removed).
bool removeFile(const std::string& path);

// Size of a file, empty when it cannot be read.
std::optional<std::uint64_t> fileSize(const std::string& path);

// Whether the path names a regular file, or a folder, without following a final link.
bool isRegularFile(const std::string& path);
bool isFolder(const std::string& path);

// Names in a folder (no "." and ".."), in listing order; empty when it cannot be listed.
struct FolderEntry {
  std::string name;
  bool regularFile = false;
  bool folder = false;
};
std::vector<FolderEntry> listFolder(const std::string& path);

// Opens (creating with mode 0600) a file for writing from its start, close-on-exec; -1 on failure.
int openPrivateFileForWriting(const std::string& path, bool truncate);

}  // namespace beatport
