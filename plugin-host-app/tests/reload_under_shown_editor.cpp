// The plug-in host program with one fault that no plug-in or lane brings about on demand: its first
// shown editor loses its window while the slot still counts it as shown. A lane's show request
// reaches the slot through the wrapper below (a toggle, inside the slot's own code, does not); the
// first that opens an editor is followed by an unload and a load of the same plug-in into the same
// slot under the same id. The unload closes the window and keeps the slot's visibility. Every later
// request runs the real show alone.
#include "effects/lanes/plugins/plugin.h"

PluginResult realSetGuiVisibility(Plugin* plugin, PluginVisibility requested) asm(
    "__real__ZN6Plugin16setGuiVisibilityE16PluginVisibility");
PluginResult wrapSetGuiVisibility(Plugin* plugin, PluginVisibility requested) asm(
    "__wrap__ZN6Plugin16setGuiVisibilityE16PluginVisibility");

// Runs on the message thread only, as every show does.
PluginResult wrapSetGuiVisibility(Plugin* plugin, PluginVisibility requested) {
  static bool reloaded = false;
  PluginResult shown = realSetGuiVisibility(plugin, requested);
  if (reloaded || requested != PluginVisibility::Visible || !shown.succeeded()) return shown;
  reloaded = true;
  const juce::PluginDescription description = *plugin->getDescription();
  const juce::Uuid id = plugin->getPluginId();
  plugin->unload();
  plugin->loadPlugin(description, id);
  return shown;
}
