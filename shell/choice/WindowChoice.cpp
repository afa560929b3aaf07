// The choice of the window layer.
#include "WindowChoice.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

bool IsSet(const char* variable) { return variable && *variable; }

const char* Name(ShellWindowSystem system) { return system == ShellWindowSystem::Wayland ? "Wayland" : "X11"; }

// The value of the last "-platform=" option, or null.
const char* PlatformOption(const ShellCommandLine& commandLine) {
  const char* value = nullptr;
  for (int32_t i = 0; i < commandLine.count; ++i) {
    const ShellOption& option = commandLine.list[i];
    if (option.name && option.value && strcasecmp(option.name, "-platform") == 0) value = option.value;
  }
  return value;
}

}  // namespace

ShellWindowSystems ShellChooseWindowSystems(const char* option, const char* waylandDisplay) {
  ShellWindowSystems choice = {{ShellWindowSystem::X11, ShellWindowSystem::X11}, 1, false};
  if (option && strcasecmp(option, "x11") == 0) return choice;
  if (option && strcasecmp(option, "wayland") == 0) {
    choice.order[0] = ShellWindowSystem::Wayland;
    return choice;
  }
  choice.optionIgnored = option != nullptr;
  if (IsSet(waylandDisplay)) {
    choice.order[0] = ShellWindowSystem::Wayland;
    choice.count = 2;
  }
  return choice;
}

ShellWindowChoice::ShellWindowChoice()
    : m_current(IsSet(getenv("WAYLAND_DISPLAY")) ? static_cast<ShellWindowLayer*>(&m_wayland) : &m_x11) {}

ShellWindowLayer* ShellWindowChoice::Layer(ShellWindowSystem system) {
  return system == ShellWindowSystem::Wayland ? static_cast<ShellWindowLayer*>(&m_wayland) : &m_x11;
}

bool ShellWindowChoice::InitOS(ShellPlatform& platform) {
  if (m_chosen) return m_current->InitOS(platform);
  QORShell& shell = *platform.shell;
  const char* option = PlatformOption(platform.commandLine);
  const ShellWindowSystems choice = ShellChooseWindowSystems(option, getenv("WAYLAND_DISPLAY"));
  if (choice.optionIgnored) shell.DebugOutput("Ignoring -platform=%s: give x11 or wayland.\n", option);
  // A window system tried in vain leaves its exit message; the one that opens puts back the
  // message from before.
  ShellPrefs& p = *shell.Prefs();
  char* before = p.exitMessage ? strdup(p.exitMessage) : nullptr;
  for (int i = 0; i < choice.count; ++i) {
    ShellWindowLayer* layer = Layer(choice.order[i]);
    m_current = layer;
    if (i > 0) shell.DebugOutput("QORShell: Trying %s instead\n", Name(choice.order[i]));
    if (!layer->InitOS(platform)) continue;
    m_chosen = true;
    free(p.exitMessage);
    p.exitMessage = before;
    if (p.printInfo) shell.DebugOutput("Window system: %s\n", Name(choice.order[i]));
    return true;
  }
  free(before);
  // Each layer has said why it failed; the last word sums them up where there was more than one
  // try, or nothing to try at all.
  if (choice.count == 2) {
    shell.SetText(TextPref::ExitMessage, "QORShell: Unable to open the Wayland display or the X display\n");
  } else if ((!option || choice.optionIgnored) && !IsSet(getenv("DISPLAY"))) {
    shell.SetText(TextPref::ExitMessage, "QORShell: No display: neither WAYLAND_DISPLAY nor DISPLAY is set\n");
  }
  return false;
}
