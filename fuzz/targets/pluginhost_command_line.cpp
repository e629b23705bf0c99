// The plug-in host program's command line: arguments separated by NUL bytes through the host mode's
// reader (the descriptors named are only read as numbers here, never taken over or closed) and the
// scan mode's test. Accepted values must be usable; refusals must carry one of the three texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "effects/pluginhost/client/plugin_scan_helper.h"
#include "effects/pluginhost/server/plugin_host_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  juce::StringArray arguments;
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    arguments.add(juce::String::fromUTF8(text + start, int(i - start)));
    start = i + 1;
  }
  (void)tessaro::isPluginScanMode(arguments);
  const tessaro::PluginHostServer::ArgumentValues values = tessaro::PluginHostServer::readArgumentValues(arguments);
  if (values.error.isEmpty()) {
    if (values.readHandle <= 0 || values.writeHandle <= 0 || values.regionHandle <= 0 || values.regionSize < 1 ||
        values.regionSize > 4448320)
      std::abort();
  } else if (values.error != "Invalid plugin host handles" &&
             values.error != "Expected a read and a write handle for the channel" &&
             !values.error.startsWith("Expected --plugin-host-channel=")) {
    std::abort();
  }
  return 0;
}
