// QORShell's preferences and services: the acceptance rules of every setter, what every getter
// reports, the key queue of one, time and debug output.
#include "shell/QORShell.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shell/ShellPlatform.h"

namespace {

// Keeps the preferences in a heap block the shell owns, and reaches everything live (arrow map,
// pointer, clock, recording) through m_platform, which starts null and is not freed here. Queries
// that need the platform give a fallback value while there is none. Input flows the other way: the
// ShellInput functions write the last key, pointer, buttons and wheel steps into the platform, and
// the application later takes them with ConsumeKey and ConsumeWheel or reads them through
// GetHandle and GetInt.
const char kVersion[] = "3.11.04.0172";

// Replaces *slot by a malloc'd copy of text; allocation failure leaves the string unset.
void ReplaceString(char** slot, const char* text) {
  // The old string goes before `text` is read, so `text` must not be the pointer already held in
  // the slot. A null `text` just clears the slot.
  free(*slot);
  *slot = nullptr;
  if (!text) return;
  size_t len = strlen(text);
  char* copy = static_cast<char*>(malloc(len + 1));
  if (!copy) return;
  memcpy(copy, text, len + 1);
  *slot = copy;
}

// What the arrows produce for each rotation, in the order left, up, right, down.
const ShellKey kRotations[4][4] = {
    {ShellKey::Left, ShellKey::Up, ShellKey::Right, ShellKey::Down},
    {ShellKey::Down, ShellKey::Left, ShellKey::Up, ShellKey::Right},
    {ShellKey::Right, ShellKey::Down, ShellKey::Left, ShellKey::Up},
    {ShellKey::Up, ShellKey::Right, ShellKey::Down, ShellKey::Left},
};

}  // namespace

// Zeroes the whole record first, so only defaults other than false, 0 or null are listed. That
// also overwrites the two string pointers without freeing them: call it on a fresh record, not on
// one in use.
void ShellPrefsDefaults(ShellPrefs& p) {
  memset(&p, 0, sizeof p);
  p.zbufferRequested = true;
  p.powerSaving = true;
  p.swapInterval = 1;
  p.quitAfterFrame = -1;
  p.quitAfterTime = -1.0f;
  p.captureFirst = -1;
  p.captureLast = -1;
  p.priority = 2;
  p.defaultPlacement = true;
}

// The record comes from calloc and is released with free, so no constructor or destructor of a
// member would run; ShellPrefs has to stay plain data.
QORShell::QORShell() : m_prefs(static_cast<ShellPrefs*>(calloc(1, sizeof(ShellPrefs)))), m_platform(nullptr) {
  if (m_prefs) ShellPrefsDefaults(*m_prefs);
}

// The strings are separate allocations made by ReplaceString and must be freed before the record
// that holds their pointers.
QORShell::~QORShell() {
  if (m_prefs) {
    free(m_prefs->appName);
    free(m_prefs->exitMessage);
    free(m_prefs);
  }
}

bool QORShell::SetBool(BoolPref pref, bool value) {
  ShellPrefs& p = *m_prefs;
  switch (pref) {
    case BoolPref::Fullscreen: p.fullscreen = value; return true;
    // Refused because nothing is stored for it: GetBool derives the answer from width and height.
    case BoolPref::Rotated: return false;
    case BoolPref::PbufferRequested: p.pbufferRequested = value; return true;
    case BoolPref::UsePixmaps: p.usePixmaps = value; return true;
    case BoolPref::PixmapNoCopy: p.pixmapNoCopy = value; return true;
    case BoolPref::ZBufferRequested: p.zbufferRequested = value; return true;
    case BoolPref::UnassignedFlag: p.unassignedFlag = value; return true;
    case BoolPref::SoftwareRendering: p.softwareRendering = value; return true;
    case BoolPref::StencilRequested: p.stencilRequested = value; return true;
    case BoolPref::OpenVGRequested: p.openVGRequested = value; return true;
    case BoolPref::AlphaPremultiplied: p.alphaPremultiplied = value; return true;
    case BoolPref::PowerSaving: p.powerSaving = value; return true;
    case BoolPref::PrintInfo: p.printInfo = value; return true;
    case BoolPref::SkipShellSwap: p.skipShellSwap = value; return true;
    case BoolPref::Verbose: p.verbose = value; return true;
  }
  return false;
}

bool QORShell::GetBool(BoolPref pref) const {
  const ShellPrefs& p = *m_prefs;
  switch (pref) {
    case BoolPref::Fullscreen: return p.fullscreen;
    // 480 by 800 counts as rotated; 800 by 480, a square and the initial 0 by 0 do not.
    case BoolPref::Rotated: return p.width < p.height;
    case BoolPref::PbufferRequested: return p.pbufferRequested;
    case BoolPref::UsePixmaps: return p.usePixmaps;
    case BoolPref::PixmapNoCopy: return p.pixmapNoCopy;
    case BoolPref::ZBufferRequested: return p.zbufferRequested;
    case BoolPref::UnassignedFlag: return p.unassignedFlag;
    case BoolPref::SoftwareRendering: return p.softwareRendering;
    case BoolPref::StencilRequested: return p.stencilRequested;
    case BoolPref::OpenVGRequested: return p.openVGRequested;
    case BoolPref::AlphaPremultiplied: return p.alphaPremultiplied;
    case BoolPref::PowerSaving: return p.powerSaving;
    case BoolPref::PrintInfo: return p.printInfo;
    case BoolPref::SkipShellSwap: return p.skipShellSwap;
    case BoolPref::Verbose: return p.verbose;
  }
  return false;
}

// False means the value was refused and the preference keeps what it had. Only some preferences
// have a range check; the others take any int, negative ones included.
bool QORShell::SetInt(IntPref pref, int value) {
  ShellPrefs& p = *m_prefs;
  switch (pref) {
    case IntPref::Width:
      if (value < 1) return false;
      p.width = value;
      return true;
    case IntPref::Height:
      if (value < 1) return false;
      p.height = value;
      return true;
    // Giving either coordinate ends default placement for both; the other one keeps its value, 0
    // unless it was set.
    case IntPref::PosX: p.posX = value; p.defaultPlacement = false; return true;
    case IntPref::PosY: p.posY = value; p.defaultPlacement = false; return true;
    case IntPref::QuitAfterFrame: p.quitAfterFrame = value; return true;
    case IntPref::SwapInterval: p.swapInterval = value; return true;
    case IntPref::InitRepeats: p.initRepeats = value; return true;
    case IntPref::FsaaMode:
      if (value < 0 || value > 2) return false;
      p.fsaaMode = value;
      return true;
    case IntPref::ColourBits:
      if (value < 0) return false;
      p.colourBits = value;
      return true;
    case IntPref::KeyRotation:
      if (value < 0 || value > 3) return false;
      // Copies a whole row of four keys into the map that ShellInputKey reads. With value 1 the
      // row is Down, Left, Up, Right, so the left arrow then produces Down. The number itself is
      // not kept, which is why GetInt reports -1 for it.
      if (m_platform) memcpy(m_platform->arrowMap, kRotations[value], sizeof kRotations[value]);
      return true;
    case IntPref::CaptureFirst: p.captureFirst = value; return true;
    case IntPref::CaptureLast: p.captureLast = value; return true;
    case IntPref::Priority: p.priority = value; return true;
    case IntPref::ConfigId:
      if (m_platform) m_platform->requestedConfigId = value;
      return true;
    case IntPref::EglMajor:
    case IntPref::EglMinor:
    case IntPref::OptionCount:
    case IntPref::PointerButtons:
      return false;
  }
  return false;
}

int QORShell::GetInt(IntPref pref) const {
  const ShellPrefs& p = *m_prefs;
  ShellGraphicsLayer* gfx = m_platform ? m_platform->graphics : nullptr;
  switch (pref) {
    case IntPref::EglMajor: return gfx ? gfx->Major() : 0;
    case IntPref::EglMinor: return gfx ? gfx->Minor() : 0;
    case IntPref::Width: return p.width;
    case IntPref::Height: return p.height;
    case IntPref::PosX: return p.posX;
    case IntPref::PosY: return p.posY;
    case IntPref::QuitAfterFrame: return p.quitAfterFrame;
    case IntPref::SwapInterval: return p.swapInterval;
    case IntPref::InitRepeats: return p.initRepeats;
    case IntPref::FsaaMode: return p.fsaaMode;
    case IntPref::OptionCount: return m_platform ? m_platform->commandLine.count : 0;
    case IntPref::ColourBits: return p.colourBits;
    case IntPref::KeyRotation: return -1;
    case IntPref::PointerButtons: return m_platform ? m_platform->buttons : 0;
    case IntPref::CaptureFirst: return p.captureFirst;
    case IntPref::CaptureLast: return p.captureLast;
    case IntPref::Priority: return p.priority;
    // Reports the layer's own config, not the id requested through SetInt, so the two can differ.
    case IntPref::ConfigId: return gfx ? gfx->ConfigId() : 0;
  }
  return -1;
}

bool QORShell::SetFloat(FloatPref pref, float value) {
  if (pref != FloatPref::QuitAfterTime) return false;
  m_prefs->quitAfterTime = value;
  return true;
}

float QORShell::GetFloat(FloatPref pref) const {
  return pref == FloatPref::QuitAfterTime ? m_prefs->quitAfterTime : -1.0f;
}

bool QORShell::SetText(TextPref pref, const char* text) {
  switch (pref) {
    case TextPref::AppName:
      ReplaceString(&m_prefs->appName, text);
      return true;
    case TextPref::ExitMessage:
      ReplaceString(&m_prefs->exitMessage, text);
      // A null text is printed as an empty string, since passing null for %s is undefined.
      DebugOutput("Exit message has been set to: \"%s\".\n", text ? text : "");
      return true;
    default:
      return false;
  }
}

// The returned pointers still belong to the preferences or the platform, so callers must not free
// them. An application name or exit message is valid only until the next SetText of the same
// preference.
const char* QORShell::GetText(TextPref pref) const {
  switch (pref) {
    case TextPref::AppName: return m_prefs->appName;
    case TextPref::ReadPath: return m_platform ? m_platform->readPath : nullptr;
    case TextPref::WritePath: return m_platform ? m_platform->writePath : nullptr;
    case TextPref::CommandLine: return m_platform ? m_platform->commandLine.text : nullptr;
    case TextPref::OptionList:
      // The list is not text: the cast only fits it through this signature, and the caller has to
      // cast it back.
      return m_platform ? reinterpret_cast<const char*>(m_platform->commandLine.list) : nullptr;
    case TextPref::ExitMessage: return m_prefs->exitMessage;
    case TextPref::Version: return kVersion;
  }
  return nullptr;
}

void* QORShell::GetHandle(HandlePref pref) const {
  if (!m_platform) return nullptr;
  switch (pref) {
    case HandlePref::DisplayHandle:
      return m_platform->graphics ? m_platform->graphics->DisplayHandle() : nullptr;
    case HandlePref::InstanceHandle:
      return m_platform->window ? m_platform->window->InstanceHandle() : nullptr;
    case HandlePref::WindowHandle:
      return m_platform->window ? m_platform->window->NativeWindow() : nullptr;
    // Points at two floats, x then y, as fractions of the window size; null while the pointer is
    // not valid.
    case HandlePref::PointerPosition:
      return m_platform->pointerValid ? m_platform->pointer : nullptr;
  }
  return nullptr;
}

bool QORShell::SetHandle(HandlePref, const void*) { return false; }

uint32_t ShellTicks() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the count wraps about every 49.7 days.
  return static_cast<uint32_t>(ms);
}

uint32_t QORShell::GetTime() const {
  if (m_platform && m_platform->record.active) {
    const ShellFixedStep& step = m_platform->record.step;
    // Computed from the frame number each time, so rounding does not add up: at 60 fps frames 1, 2
    // and 3 give 16, 33 and 50 ms, and frame 60 exactly 1000.
    return static_cast<uint32_t>(step.frame * 1000 / step.fps);
  }
  // Unsigned subtraction stays right across a wrap: a start of 4294967290 and a tick count of 10
  // give 16.
  return ShellTicks() - (m_platform ? m_platform->startTime : 0u);
}

int QORShell::ArgumentCount() const { return m_platform && m_platform->arguments ? m_platform->argumentCount : 0; }

const char* QORShell::Argument(int index) const {
  // ArgumentCount is 0 without a platform or an argument array, so the range check also guards
  // both pointers.
  return index >= 0 && index < ArgumentCount() ? m_platform->arguments[index] : nullptr;
}

const ShellFixedStep* QORShell::FixedStep() const {
  return m_platform && m_platform->record.active ? &m_platform->record.step : nullptr;
}

bool QORShell::SetRecordingSound(const ShellSound& sound) {
  // Accepted only while a recording is active and the recorder has not begun, because the sound is
  // handed over at that point. Until then a second call replaces the first.
  if (!m_platform || !m_platform->record.active || m_platform->record.begun) return false;
  m_platform->record.sound = sound;
  m_platform->record.hasSound = true;
  return true;
}

void QORShell::SetRecordingLength(double seconds) {
  // Zero, a negative number and NaN all fail the comparison and become 0, the mark for an unknown
  // length.
  if (m_platform) m_platform->record.lengthSeconds = seconds > 0 ? seconds : 0;
}

bool QORShell::ConsumeKey(ShellKey key) {
  // One key is remembered, not a list: a newer key replaces it, and asking for a different key
  // leaves it waiting.
  if (!m_platform || m_platform->lastKey != key) return false;
  m_platform->lastKey = ShellKey::None;
  return true;
}

int QORShell::ConsumeWheel() {
  if (!m_platform) return 0;
  const int steps = m_platform->wheelSteps;
  m_platform->wheelSteps = 0;
  return steps;
}

void QORShell::ShowCursor(bool show) {
  if (m_platform && m_platform->window) m_platform->window->ShowCursor(show);
}

void QORShell::DebugOutput(const char* format, ...) const {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters plus the terminator.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  fputs(buffer, stderr);
  fflush(stderr);
}

// Key map: physical keys to shell keys; the arrows and their digit twins go through the
// rotatable arrow map (left, up, right, down).
void ShellInputKey(ShellPlatform& platform, HostKey key) {
  // An enumerator without a case would fall through to the end as None and wipe the remembered
  // key; keys to be ignored must return instead.
  ShellKey mapped = ShellKey::None;
  switch (key) {
    case HostKey::Escape: mapped = ShellKey::Quit; break;
    case HostKey::Space:
    case HostKey::Digit8:
    case HostKey::F23: mapped = ShellKey::Extra1; break;
    case HostKey::ArrowLeft:
    case HostKey::Digit7: mapped = platform.arrowMap[0]; break;
    case HostKey::ArrowUp:
    case HostKey::Digit5: mapped = platform.arrowMap[1]; break;
    case HostKey::ArrowRight:
    case HostKey::Digit9: mapped = platform.arrowMap[2]; break;
    case HostKey::ArrowDown:
    case HostKey::Digit0: mapped = platform.arrowMap[3]; break;
    case HostKey::Digit1:
    case HostKey::Digit4: mapped = ShellKey::Extra2; break;
    case HostKey::Digit2:
    case HostKey::Digit6: mapped = ShellKey::Extra3; break;
    case HostKey::F11: mapped = ShellKey::Screenshot; break;
    case HostKey::Digit3:
    case HostKey::Other: return;  // ignored keys leave the remembered key alone
  }
  platform.lastKey = mapped;
}

namespace {
// Both ends count as inside, so x equal to the width still passes.
bool Inside(float v) { return v >= 0.0f && v <= 1.0f; }

void StorePointer(ShellPlatform& platform, uint16_t x, uint16_t y, int w, int h) {
  // A window without a size yields 2.0, which Inside rejects, and the division by zero is avoided.
  // A negative coordinate converted to uint16_t is rejected too: -5 becomes 65531, about 81.9 for
  // a width of 800.
  platform.pointer[0] = w > 0 ? static_cast<float>(x) / static_cast<float>(w) : 2.0f;
  platform.pointer[1] = h > 0 ? static_cast<float>(y) / static_cast<float>(h) : 2.0f;
}
}  // namespace

bool ShellInputPointerMoved(ShellPlatform& platform, uint16_t x, uint16_t y, int w, int h) {
  StorePointer(platform, x, y, w, h);
  if (Inside(platform.pointer[0]) && Inside(platform.pointer[1])) {
    platform.pointerValid = true;
    return false;
  }
  platform.pointerValid = false;
  // True only when the pointer is outside and no button is held; during a drag the answer waits
  // for ShellInputButtonReleased.
  return platform.buttons == 0;
}

void ShellInputButtonPressed(ShellPlatform& platform, int bit, uint16_t x, uint16_t y, int w, int h) {
  StorePointer(platform, x, y, w, h);
  // A press makes the position valid even outside the window, unlike a move.
  platform.pointerValid = true;
  platform.buttons |= bit;
}

void ShellInputWheel(ShellPlatform& platform, int steps) {
  // Saturating: a wheel spun for ages while nobody asks stays at the limit.
  const int64_t sum = int64_t(platform.wheelSteps) + steps;
  // The sum is formed in 64 bits because 32-bit signed overflow is undefined; clamping comes
  // before narrowing.
  platform.wheelSteps = int32_t(sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : sum);
}

bool ShellInputButtonReleased(ShellPlatform& platform, int bit) {
  platform.buttons &= ~bit;
  // A release brings no coordinates, so the last stored position decides. Outside the window,
  // releasing bit 1 from buttons 3 leaves 2 and returns false; releasing bit 2 then leaves 0 and
  // returns true.
  if (Inside(platform.pointer[0]) && Inside(platform.pointer[1])) return false;
  platform.pointerValid = false;
  return platform.buttons == 0;
}

void ShellPrintExitMessage(const char* text, const char* caption) {
  const size_t len = strlen(text);
  // Testing `len` first keeps an empty text from indexing before its start. A newline is added
  // only when the text lacks one.
  fprintf(stderr, "%s: %s%s", caption, text, len && text[len - 1] == '\n' ? "" : "\n");
  fflush(stderr);
}
