/*
 * Walks the list of loaded objects, picks out those whose path matches a driver file name, then
 * reopens each so that it can't be unloaded.
 */
#include "platform/gl/driver_modules.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace tessaro::platform::gl {
namespace {

bool isDriverModule(const char* path) {
  return std::strstr(path, "_dri.so") != nullptr || std::strstr(path, "libEGL_mesa.so") != nullptr ||
         std::strstr(path, "libglapi.so") != nullptr;
}

}  // namespace

void pinDriverModules() {
  std::vector<std::string> loaded;
  // The callback only copies names; dlopen waits until the walk is over, so the loader isn't
  // called back into while it iterates.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* names) {
        if (info->dlpi_name != nullptr && isDriverModule(info->dlpi_name)) {
          static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
        }
        // Zero tells dl_iterate_phdr to go on to the next object.
        return 0;
      },
      &loaded);
  // RTLD_NOLOAD only marks what is already there; the handle's reference is kept on purpose.
  for (const std::string& path : loaded) ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace tessaro::platform::gl
