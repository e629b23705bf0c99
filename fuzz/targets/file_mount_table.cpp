// The mount table (common/file-replacement parseMountLine), by which a journal's folder is found
// again under another mount point: each line of any bytes. A line it accepts gives absolute, normal
// paths without NUL, which written back with the kernel's escapes read back the same; the mount that
// holds a path among those accepted lies at or above it.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/file-replacement/mount_table.h"

using tessaro::files::Mount;

namespace {

// The path as the kernel writes it into the table.
std::string escaped(const std::string& path) {
  std::string text;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
      text += escape;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

void checkPath(const std::filesystem::path& path) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos || path.lexically_normal() != path) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Mount> mounts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::optional<Mount> mount = tessaro::files::parseMountLine(line);
    if (!mount) continue;
    checkPath(mount->root);
    checkPath(mount->point);
    const std::string again = std::to_string(mount->id) + " 1 " + std::to_string(major(mount->device)) + ":" +
                              std::to_string(minor(mount->device)) + " " + escaped(mount->root.native()) + " " +
                              escaped(mount->point.native()) + " rw - ext4 /dev/x rw";
    if (tessaro::files::parseMountLine(again) != mount) std::abort();
    mounts.push_back(*mount);
  }
  for (const Mount& mount : mounts) {
    const std::filesystem::path inside = mount.point / "a" / "b";
    const std::optional<Mount> holding = tessaro::files::mountHolding(mounts, inside);
    if (!holding || !tessaro::files::pathWithin(inside, holding->point)) std::abort();
  }
  return 0;
}
