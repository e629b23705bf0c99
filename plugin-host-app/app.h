#pragma once
// The plug-in host program. In scan mode ("--scan-plugin=" with a value) it scans one plug-in file
// and exits with the scan's code; in host mode it serves the effects library that started it, over
// the channel and the shared region named on its command line, until that library says "quit" or
// goes away. Failures before serving exit with code 2 after their text went to the log and to
// standard error.
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "effects/pluginhost/server/plugin_host_server.h"

class App : public juce::JUCEApplication {
 public:
  const juce::String getApplicationName() override { return "Tessaro Plugin Host"; }
  const juce::String getApplicationVersion() override { return "5.1.1"; }
  bool moreThanOneInstanceAllowed() override { return true; }
  void initialise(const juce::String& commandLine) override;
  void shutdown() override { server.reset(); }
  void anotherInstanceStarted(const juce::String&) override {}
  void suspended() override {}
  void resumed() override {}
  void unhandledException(const std::exception*, const juce::String&, int) override {}
  void memoryWarningReceived() override {}
  bool backButtonPressed() override { return false; }

 private:
  void quitWithCode(int code);

  std::unique_ptr<tessaro::PluginHostServer> server;
};
