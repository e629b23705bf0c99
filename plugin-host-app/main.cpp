// The plug-in host program's start: JUCE's application start with App, given only arguments that
// JUCE can read.
#include <vector>

#include "effects/pluginhost/readable_arguments.h"
#include "plugin-host-app/app.h"

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new App(); }

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments = tessaro::readableArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
  return juce::JUCEApplicationBase::main(argc, pointers.data());
}
