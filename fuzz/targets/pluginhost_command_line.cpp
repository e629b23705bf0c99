// The plug-in host program's command line: arguments separated by NUL bytes, made readable as the
// program does before JUCE decodes them, through the host mode's reader (the descriptors named are
// only read as numbers here, never taken over or closed) and the scan mode's test. Accepted values
// must be usable; refusals must carry one of the three texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <string>
#include <vector>

#include "effects/pluginhost/client/plugin_scan_helper.h"
#include "effects/pluginhost/readable_arguments.h"
#include "effects/pluginhost/server/plugin_host_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    pieces.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
    start = i + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& piece : pieces) argv.push_back(piece.c_str());
  juce::StringArray arguments;
  // As JUCE reads the program's arguments.
  for (const std::string& argument : tessaro::readableArguments(int(argv.size()), argv.data()))
    arguments.add(juce::String(juce::CharPointer_UTF8(argument.c_str())));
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
