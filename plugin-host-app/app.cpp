#include "plugin-host-app/app.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "effects/foundation/logging/logger.h"
#include "effects/pluginhost/client/plugin_scan_helper.h"
#include "platform/os/descriptors/descriptor_io.h"
#include "plugin-host-app/x_error_handler.h"

using tessaro::LogLevel;

void App::initialise(const juce::String&) {
  // The arguments as the program received them, spaces in paths included.
  const juce::StringArray arguments = getCommandLineParameterArray();
  bool logToFile = false;
  juce::String logFile;
  for (int i = 0; i < arguments.size() && !logToFile; ++i) {
    if (arguments[i] == "--logFile") {
      logToFile = true;
      logFile = arguments[i + 1];
    } else if (arguments[i].startsWith("--logFile=")) {
      logToFile = true;
      logFile = arguments[i].fromFirstOccurrenceOf("=", false, false);
    }
  }
  tessaro::Logger::Initialize(logFile.toStdString(), LogLevel::Audio, 1000, true, logToFile, false);

  if (tessaro::isPluginScanMode(arguments)) {
    quitWithCode(tessaro::runPluginScanHelper(arguments));
    return;
  }

  // The desktop is made before the channel opens: making it runs a settings query as a child process,
  // and JUCE's child process closes its pipe descriptor twice. Once the channel's reader receives
  // descriptors, the second close could hit one of them (a lane's wake-up event) in its place.
  installNonFatalXErrorHandler();
  juce::String error;
  // The library's quit, or its end, ends this process at once.
  server = tessaro::PluginHostServer::create(arguments, [] { std::_Exit(0); }, error);
  if (server != nullptr) {
    TSO_LOG(LogLevel::Info, "Plugin host is running");
    return;
  }
  TSO_LOG(LogLevel::Error, error);
  const std::string line = error.toStdString() + "\n";
  try {
    tessaro::platform::os::writeAll(STDERR_FILENO, std::as_bytes(std::span(line.data(), line.size())));
  } catch (const std::system_error&) {
    // Without a standard error the log line and the exit code remain.
  }
  quitWithCode(2);
}

void App::quitWithCode(int code) {
  setApplicationReturnValue(code);
  quit();
}
