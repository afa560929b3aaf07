// Option text, options file, splitter and the apply table.
#include "shell/ShellOptions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Returns a malloc'd copy that the caller must free. Null comes back both for null text and for a
// failed allocation, so a caller that stores the result cannot tell the two apart.
char* CopyString(const char* text) {
  if (!text) return nullptr;
  size_t len = strlen(text);
  char* copy = static_cast<char*>(malloc(len + 1));
  if (copy) memcpy(copy, text, len + 1);
  return copy;
}

// Drops the result of a split but keeps cl.text. The list's names and values point into cl.split,
// so both blocks have to go together, and the zeroed counts let Append start again from an empty
// list.
void FreeList(ShellCommandLine& cl) {
  free(cl.split);
  free(cl.list);
  cl.split = nullptr;
  cl.list = nullptr;
  cl.count = 0;
  cl.capacity = 0;
}

// Stores the two pointers without copying their text, so they stay valid only as long as the
// buffer they point into. False means there was no room for the entry, and the list is then
// unchanged.
bool Append(ShellCommandLine& cl, const char* name, const char* value) {
  if (cl.count == cl.capacity) {
    // Capacity runs 0, 1, 3, 7, 15 and so on; the check keeps capacity * 2 + 1 within int32_t.
    if (cl.capacity > (INT32_MAX - 1) / 2) return false;
    int32_t capacity = cl.capacity * 2 + 1;
    // The result goes into its own pointer first: when realloc fails, the old block is still
    // allocated and cl.list must go on owning it.
    void* grown = realloc(cl.list, sizeof(ShellOption) * static_cast<size_t>(capacity));
    if (!grown) return false;
    cl.list = static_cast<ShellOption*>(grown);
    cl.capacity = capacity;
  }
  cl.list[cl.count].name = name;
  cl.list[cl.count].value = value;
  ++cl.count;
  return true;
}

// atoi/atof semantics without atoi's undefined behaviour on overflow.
int ReadInt(const char* text) {
  // Reading stops at the first character that is not part of the number, so "12-20" gives 12, and
  // text with no leading number gives 0. A value such as 3000000000 is clamped to INT_MAX.
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// A double beyond the float range, such as 1e39, becomes an infinity here, because converting it
// directly would be undefined.
float ReadFloat(const char* text) {
  double v = strtod(text, nullptr);
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}

// An option written "-name=value". `arg` and `help` describe it in --help; an entry without
// help is another name of the entry above it and joins its line.
struct ValuedOption {
  const char* name;
  // Selects in ApplyValued how the value text is read and which setter receives it; Capture
  // ignores `pref` and sets two preferences.
  enum Kind { Int, Bool, Float, Capture } kind;
  int pref;  // IntPref, BoolPref or FloatPref index
  const char* arg;
  const char* help;
};

// Row order matters to the help text: a row without help must directly follow the row it renames.
// Both rows carry the same preference, so when a command line uses both names, the later one wins.
const ValuedOption kValued[] = {
    {"-width", ValuedOption::Int, static_cast<int>(IntPref::Width), "N", "window width in pixels"},
    {"-height", ValuedOption::Int, static_cast<int>(IntPref::Height), "N", "window height in pixels"},
    {"-FSAAMode", ValuedOption::Int, static_cast<int>(IntPref::FsaaMode), "N",
     "antialiasing: 0 none, 1 two samples, 2 four samples"},
    {"-aa", ValuedOption::Int, static_cast<int>(IntPref::FsaaMode), "N", nullptr},
    {"-fullscreen", ValuedOption::Bool, static_cast<int>(BoolPref::Fullscreen), "0|1",
     "cover the whole screen"},
    {"-sw", ValuedOption::Bool, static_cast<int>(BoolPref::SoftwareRendering), "0|1",
     "note software rendering in the -info dump"},
    {"-quitafterframe", ValuedOption::Int, static_cast<int>(IntPref::QuitAfterFrame), "N",
     "quit after frame N (0 draws one frame)"},
    {"-qaf", ValuedOption::Int, static_cast<int>(IntPref::QuitAfterFrame), "N", nullptr},
    {"-quitaftertime", ValuedOption::Float, static_cast<int>(FloatPref::QuitAfterTime), "S",
     "quit after S seconds"},
    {"-qat", ValuedOption::Float, static_cast<int>(FloatPref::QuitAfterTime), "S", nullptr},
    {"-posx", ValuedOption::Int, static_cast<int>(IntPref::PosX), "X", "window position x"},
    {"-posy", ValuedOption::Int, static_cast<int>(IntPref::PosY), "Y", "window position y"},
    {"-vsync", ValuedOption::Int, static_cast<int>(IntPref::SwapInterval), "N",
     "swap interval (0 draws as fast as it can)"},
    {"-powersaving", ValuedOption::Bool, static_cast<int>(BoolPref::PowerSaving), "0|1",
     "note power saving in the -info dump"},
    {"-ps", ValuedOption::Bool, static_cast<int>(BoolPref::PowerSaving), "0|1", nullptr},
    {"-colourbpp", ValuedOption::Int, static_cast<int>(IntPref::ColourBits), "N",
     "colour buffer bits wanted (0 any)"},
    {"-colorbpp", ValuedOption::Int, static_cast<int>(IntPref::ColourBits), "N", nullptr},
    {"-cbpp", ValuedOption::Int, static_cast<int>(IntPref::ColourBits), "N", nullptr},
    {"-rotatekeys", ValuedOption::Int, static_cast<int>(IntPref::KeyRotation), "N",
     "turn the arrow keys by N quarter turns (0 to 3)"},
    {"-c", ValuedOption::Capture, 0, "F[-L]",
     "save frames F to L as QORShellNNNN.bmp (installed: in the current folder)"},
    {"-priority", ValuedOption::Int, static_cast<int>(IntPref::Priority), "N",
     "context priority: 0 low, 1 medium, 2 high"},
    {"-config", ValuedOption::Int, static_cast<int>(IntPref::ConfigId), "ID",
     "use the EGL config with this id"},
};

// The --help lines of the options that are not in the table above: those written without a
// value, and those read elsewhere in the shell. An option the shell reads gets its line here
// or in the table above.
const struct {
  const char* synopsis;
  const char* help;
} kMoreHelp[] = {
    {"-info", "print what was requested and what was obtained"},
    {"-v, -verbose", "print progress messages too (textures, shaders, reloads)"},
    {"-version", "print the shell's version line and go on"},
    {"-platform=x11|wayland", "window system (default: Wayland if WAYLAND_DISPLAY is set)"},
    {"-record=NAME", "record to NAME.mp4, .mkv, .webm or NAME/ (PNG files)"},
    {"-fps=N", "frames per second of a recording, 1 to 1000 (default 60)"},
    {"-crf=N", "video quality of a recording, lower is better (default: the encoder's)"},
};

// Expects a value that is not null; ShellOptionsApply calls it just for entries that have one.
void ApplyValued(QORShell& shell, const ValuedOption& opt, const char* value) {
  switch (opt.kind) {
    case ValuedOption::Int:
      shell.SetInt(static_cast<IntPref>(opt.pref), ReadInt(value));
      break;
    case ValuedOption::Bool:
      // Any number other than 0 switches the option on; text without a leading number reads as 0
      // and switches it off.
      shell.SetBool(static_cast<BoolPref>(opt.pref), ReadInt(value) != 0);
      break;
    case ValuedOption::Float:
      shell.SetFloat(static_cast<FloatPref>(opt.pref), ReadFloat(value));
      break;
    case ValuedOption::Capture: {
      int first = ReadInt(value);
      // "5-12" gives first 5, since ReadInt stops at the dash, and last 12 from the text after it.
      // "5" alone has no dash, so first and last are both 5 and one frame is saved.
      const char* dash = strchr(value, '-');
      shell.SetInt(IntPref::CaptureFirst, first);
      shell.SetInt(IntPref::CaptureLast, dash ? ReadInt(dash + 1) : first);
      break;
    }
  }
}

}  // namespace

// Changes only the raw text: the list keeps its old entries until ShellOptionsSplit runs again.
// The old text is freed before the copy is made, so `text` must not point into it.
void ShellOptionsSetText(ShellCommandLine& cl, const char* text) {
  free(cl.text);
  cl.text = CopyString(text);
}

void ShellOptionsSetArgs(ShellCommandLine& cl, int argc, const char* const* argv) {
  // Each argument counts its length plus one for a separator, and the starting 1 covers the
  // terminator: "ab" and "c" give 1 + 3 + 2 = 6, enough for "ab c" and its zero.
  size_t total = 1;
  bool allEmpty = true;
  for (int i = 0; i < argc; ++i) {
    size_t len = strlen(argv[i]);
    if (len) allEmpty = false;
    total += len + 1;
  }
  // With no arguments, or only empty ones, the text becomes empty instead of a run of spaces.
  if (allEmpty) {
    ShellOptionsSetText(cl, "");
    return;
  }
  char* joined = static_cast<char*>(malloc(total));
  if (!joined) return;
  char* out = joined;
  for (int i = 0; i < argc; ++i) {
    size_t len = strlen(argv[i]);
    if (i > 0) *out++ = ' ';
    memcpy(out, argv[i], len);
    out += len;
  }
  *out = 0;
  // The old text is released only once the new one is complete, so a failed allocation leaves the
  // earlier options in place.
  free(cl.text);
  cl.text = joined;
}

// Text put in front is split and applied first, so what was already there overrides it:
// "-width=640" prepended to "-width=800" ends with a width of 800.
void ShellOptionsPrepend(ShellCommandLine& cl, const char* text) {
  if (!text) return;
  if (!cl.text) {
    cl.text = CopyString(text);
    return;
  }
  size_t a = strlen(text);
  size_t b = strlen(cl.text);
  char* joined = static_cast<char*>(malloc(a + 1 + b + 1));
  if (!joined) return;
  memcpy(joined, text, a);
  joined[a] = ' ';
  memcpy(joined + a + 1, cl.text, b + 1);
  free(cl.text);
  cl.text = joined;
}

void ShellOptionsPrependFileBytes(ShellCommandLine& cl, const char* bytes, size_t size) {
  // The text ends at the first zero byte, as a C string would.
  const void* zero = size ? memchr(bytes, 0, size) : nullptr;
  if (zero) size = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
  char* buffer = static_cast<char*>(malloc(size + 2));
  if (!buffer) return;
  if (size) memcpy(buffer, bytes, size);
  buffer[size] = 0;
  // Lines are joined by spaces: after each line the last carriage return still in the buffer
  // and the line's feed become spaces. Unreplaced carriage returns are kept on a stack so that
  // "the last one in the buffer" is found without searching the whole buffer again.
  size_t* returns = nullptr;
  size_t returnCount = 0;
  size_t returnCap = 0;
  size_t lineStart = 0;
  while (lineStart < size) {
    const void* feed = memchr(buffer + lineStart, '\n', size - lineStart);
    // One past the line feed, or the end of the data when the last line has none.
    size_t lineEnd = feed ? static_cast<size_t>(static_cast<const char*>(feed) - buffer) + 1 : size;
    for (size_t i = lineStart; i < lineEnd; ++i) {
      if (buffer[i] != '\r') continue;
      if (returnCount == returnCap) {
        size_t cap = returnCap ? returnCap * 2 : 16;
        void* grown = realloc(returns, cap * sizeof(size_t));
        if (!grown) break;  // out of memory: later returns stay as they are
        returns = static_cast<size_t*>(grown);
        returnCap = cap;
      }
      returns[returnCount++] = i;
    }
    // At most one return is replaced per line. For "a\r\r\nb\n" the first line turns index 2 into
    // a space and leaves index 1 on the stack; the second line has no return of its own and takes
    // index 1.
    if (returnCount) buffer[returns[--returnCount]] = ' ';
    if (feed) buffer[lineEnd - 1] = ' ';
    lineStart = lineEnd;
  }
  free(returns);
  ShellOptionsPrepend(cl, buffer);
  free(buffer);
}

// False means only that the file could not be opened. A file that is too large, or one there is no
// memory for, still gives true although none of its options were taken.
bool ShellOptionsLoadFile(ShellCommandLine& cl, const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  struct stat info;
  long size = 0;
  // Anything but a regular file keeps size 0, so nothing is read from it.
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
    if (info.st_size > kShellOptionsFileMax) {
      fprintf(stderr, "QORShell: Options file %s is larger than %ld bytes; ignored.\n", path,
              kShellOptionsFileMax);
      fclose(file);
      return true;
    }
    size = static_cast<long>(info.st_size);
  }
  // The extra byte keeps the request above zero: malloc(0) may return null, which would look like
  // a failure for an empty file.
  char* bytes = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (!bytes) {
    fclose(file);
    return true;
  }
  // A file that shrank since fstat gives fewer bytes; one that grew is cut at the old size.
  size_t got = size ? fread(bytes, 1, static_cast<size_t>(size), file) : 0;
  ShellOptionsPrependFileBytes(cl, bytes, got);
  free(bytes);
  fclose(file);
  return true;
}

// Rebuilds the list from cl.text and invalidates the pointers of the earlier one. Quote marks are
// dropped, and blanks and '=' between them are ordinary characters: -record="my film.mp4" -info
// gives the name -record with the value my film.mp4, then -info with a null value.
void ShellOptionsSplit(ShellCommandLine& cl) {
  FreeList(cl);
  if (!cl.text) return;
  size_t len = strlen(cl.text);
  // Each input character writes at most one byte and the end writes one zero, so the length plus
  // one is enough.
  cl.split = static_cast<char*>(malloc(len + 1));
  if (!cl.split) return;
  char* out = cl.split;
  const char* name = nullptr;
  const char* value = nullptr;
  bool quoted = false;
  for (size_t i = 0;; ++i) {
    char c = cl.text[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    // The end of the text ends the last token even inside an unclosed quote.
    if (c == 0 || (!quoted && (c == ' ' || c == '\t'))) {
      *out++ = 0;
      // In a run of blanks both pointers are null after the first one, so no empty entries are
      // added.
      if (name || value) {
        if (!Append(cl, name, value)) return;
        name = nullptr;
      }
      value = nullptr;
      if (c == 0) return;
      continue;
    }
    // A further unquoted '=' in the same token starts the value again, so a value that contains
    // '=' has to be quoted.
    if (!quoted && c == '=') {
      *out++ = 0;
      value = out;
      continue;
    }
    if (!name) name = out;
    *out++ = c;
  }
}

// Entries take effect in list order, so the last setting of a preference wins. Unknown names are
// passed over silently, as are table options without a value and -info or -version with one.
void ShellOptionsApply(QORShell& shell, const ShellCommandLine& cl) {
  for (int32_t i = 0; i < cl.count; ++i) {
    const ShellOption& entry = cl.list[i];
    // A lone "=" produces an entry that has a value but no name.
    if (!entry.name) continue;
    if (entry.value) {
      for (const ValuedOption& opt : kValued) {
        if (strcasecmp(entry.name, opt.name) == 0) {
          ApplyValued(shell, opt, entry.value);
          break;
        }
      }
    } else if (strcasecmp(entry.name, "-version") == 0) {
      shell.DebugOutput("Version: \"%s\"\n", shell.GetText(TextPref::Version));
    } else if (strcasecmp(entry.name, "-info") == 0) {
      shell.SetBool(BoolPref::PrintInfo, true);
    }
  }
  if (ShellOptionsVerbose(cl)) shell.SetBool(BoolPref::Verbose, true);
}

// Looks only at the split list and needs no shell, so it can be asked before the options are
// applied, though not before ShellOptionsSplit. "-v=1" does not count, because it carries a value.
bool ShellOptionsVerbose(const ShellCommandLine& cl) {
  for (int32_t i = 0; i < cl.count; ++i) {
    const ShellOption& entry = cl.list[i];
    if (entry.name && !entry.value &&
        (strcasecmp(entry.name, "-v") == 0 || strcasecmp(entry.name, "-verbose") == 0))
      return true;
  }
  return false;
}

void ShellOptionsPrintHelp(FILE* out) {
  // The descriptions start at column 28, as in MoxProgram's lines; names that reach it put
  // their description on a line of its own.
  auto describe = [out](int used, const char* help) {
    constexpr int kColumn = 28;
    // From 27 characters on, fewer than two blanks would remain before the column. The newline's
    // fprintf returns 1, so `used` becomes 0 and the padding is the full 28.
    if (used >= kColumn - 1) used = fprintf(out, "\n") - 1;
    fprintf(out, "%*s%s\n", kColumn - used, "", help);
  };
  const size_t count = sizeof kValued / sizeof kValued[0];
  for (size_t i = 0; i < count; ++i) {
    if (!kValued[i].help) continue;
    int used = fprintf(out, "  %s=%s", kValued[i].name, kValued[i].arg);
    // Joins the rows without help that follow directly. "  -colourbpp=N, -colorbpp=N, -cbpp=N" is
    // 36 characters long, so its description moves to the next line, while "  -width=N" takes 10
    // and is padded by 18.
    for (size_t j = i + 1; j < count && !kValued[j].help; ++j)
      used += fprintf(out, ", %s=%s", kValued[j].name, kValued[j].arg);
    describe(used, kValued[i].help);
  }
  for (const auto& more : kMoreHelp) describe(fprintf(out, "  %s", more.synopsis), more.help);
}

// Leaves an empty command line that can be filled again. Names and values taken from the list
// earlier are dangling after this.
void ShellOptionsFree(ShellCommandLine& cl) {
  FreeList(cl);
  free(cl.text);
  cl.text = nullptr;
}
