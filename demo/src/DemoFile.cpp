// The demo file reader: TOML through toml++ (the only file that includes it: it is large to
// compile), then the demo's own checks, each error with its place in the file.
//
// Sections: [Guard] characters the TOML reader must not see  [Values] numbers, times, names
// [Shots]  [Tracks]  [Effects]  [File]
#include "demo/DemoFile.h"

// toml++ as a header-only library without exceptions: parse errors come back as values, and
// the whole parser is built (and checked by the sanitizers and the fuzzer) with this program.
#define TOML_HEADER_ONLY 1
// Both switches must stand before the include. With exceptions off, toml::parse returns a
// parse_result that converts to false on a syntax error, which is what ParseDemoText tests; with
// them on it would return a table and throw instead.
#define TOML_EXCEPTIONS 0
// The formatters write TOML back out; this reader only parses, so they stay out of the build.
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/Files.h"

namespace Demo {
namespace {

// The number at the start of [first, last), as std::from_chars reads a double. The browser
// build's C++ library has no from_chars for floating point; there strtod (always the C locale
// there) reads the same characters: digits, one '.', an exponent, a leading '-'.
std::from_chars_result ReadDouble(const char* first, const char* last, double& value) {
#ifdef __EMSCRIPTEN__
  // Collects the longest run of characters that can belong to a number. A sign counts only at the
  // start or right after an exponent letter, so "1e-3 s" yields "1e-3". The run also keeps out
  // what strtod would take and from_chars would not: leading blanks and hexadecimal.
  const char* end = first;
  while (end < last && (std::isdigit(static_cast<unsigned char>(*end)) || *end == '.' || *end == 'e' ||
                        *end == 'E' || ((*end == '-' || *end == '+') && (end == first || end[-1] == 'e' || end[-1] == 'E'))))
    ++end;
  // strtod needs a terminated string and [first, last) has no terminator, hence the copy.
  const std::string text(first, end);
  // strtod accepts a leading '+' and from_chars does not, so it is refused here to keep both
  // builds reading the same files.
  if (text.empty() || text[0] == '+') return {first, std::errc::invalid_argument};
  char* stop = nullptr;
  // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise be
  // taken for this number's.
  errno = 0;
  const double v = std::strtod(text.c_str(), &stop);
  if (stop == text.c_str()) return {first, std::errc::invalid_argument};
  // As with from_chars, value stays untouched when the number does not fit, and ptr still points
  // past its characters.
  if (errno == ERANGE) return {first + (stop - text.c_str()), std::errc::result_out_of_range};
  value = v;
  // The copy starts at first, so an offset into it is also an offset into the source: for "1.5.2"
  // strtod stops after "1.5" and ptr lands on the second '.'.
  return {first + (stop - text.c_str()), std::errc()};
#else
  return std::from_chars(first, last, value);
#endif
}

// --- [Guard] ---------------------------------------------------------------------------------
// toml++ 3.3.0 asks "is this horizontal whitespace?" of some code points its own table does not
// cover (U+00A1 to U+0499, U+2C5E to U+3057 but U+3000, U+FB26 to U+FEFE) and then reaches a
// point it marks unreachable: undefined behaviour. It asks only outside strings and comments
// (where any such character is a TOML error anyway) and in a multi-line basic string right
// after a backslash or after a line-ending backslash. This scan finds such a character in
// those places first and refuses the file there; everywhere else (comments, strings) they are
// read as usual.

bool TomlAsksWhitespaceUndefined(char32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

bool NonAsciiWhitespace(char32_t c) {  // as toml++ counts it, for the code points it knows
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
         (c >= 0x205F && c <= 0x2060) || c == 0x3000 || c == 0xFEFF;
}

// One UTF-8 code point at text[at]; 0 bytes for a broken sequence (the TOML reader reports it).
size_t Decode(std::string_view text, size_t at, char32_t& c) {
  const unsigned char b = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte (0x80 to
  // 0xBF) matches none of the patterns and gives 0.
  const size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // Callers pass at < text.size(), so the subtraction cannot wrap; a sequence cut off by the end
  // of the text counts as broken.
  if (length == 0 || length > text.size() - at) return 0;
  // Keeps the payload bits of the lead byte, then six more come from each following byte. For C3
  // A9: 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9, U+00E9.
  c = length == 1 ? b : b & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next >> 6) != 2) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  return length;
}

std::string CodePoint(std::string_view text, size_t at, size_t length, char32_t c) {
  char hex[16];
  // At least four digits, as in U+00E9; the largest value Decode can build has six, so the buffer
  // is ample.
  std::snprintf(hex, sizeof hex, "U+%04X", unsigned(c));
  return "'" + std::string(text.substr(at, length)) + "' (" + hex + ")";
}

// "" when the text is safe to parse, else "LINE:COLUMN: what".
std::string UnreadableCharacter(std::string_view text) {
  // A small state machine over the text: it follows only as much TOML as is needed to know whether
  // the current character is outside, in a comment or in one of the four string forms. Malformed
  // TOML needs no message here, since toml++ parses the text afterwards.
  enum class In { Outside, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = In::Outside;
  bool afterBackslash = false;   // basic strings: the code point after a backslash
  bool skipping = false;         // multi-line basic: whitespace after a line-ending backslash
  // Starting with a newline makes the start of the file count as the start of a line, where a
  // quoted key may open.
  char32_t previous = '\n';      // outside strings: the last character that is not a blank
  uint32_t line = 1, column = 1;
  // compare clamps the length at the end of the text, so a delimiter cut short there simply does
  // not match.
  auto starts = [&](size_t at, const char* s) { return text.compare(at, std::strlen(s), s) == 0; };
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    size_t length = Decode(text, at, c);
    if (length == 0) return "";  // not UTF-8: the reader says so
    // Bytes to consume this round: one code point normally, three for an opening triple quote, up
    // to five for a closing one.
    size_t step = length;
    auto where = [&] { return std::to_string(line) + ":" + std::to_string(column) + ": "; };
    switch (in) {
      case In::Outside: {
        // A quote opens a string only where TOML can start one; inside a bare word the library
        // reads on over it, so what follows is still outside.
        const bool opens = previous == '=' || previous == '[' || previous == '{' || previous == ',' ||
                           previous == '.' || previous == '\n';
        // A new string must not inherit the backslash state of an earlier one.
        afterBackslash = skipping = false;
        // In this chain the triple quotes are tested before the single ones; otherwise """ would
        // open a basic string, close it at the second quote and leave the scan in the wrong state.
        if (c == '#') in = In::Comment;
        else if (opens && starts(at, "\"\"\"")) in = In::MultiBasic, step = 3;
        else if (opens && c == '"') in = In::Basic;
        else if (opens && starts(at, "'''")) in = In::MultiLiteral, step = 3;
        else if (opens && c == '\'') in = In::Literal;
        else if (TomlAsksWhitespaceUndefined(c))
          return where() + "unexpected character " + CodePoint(text, at, length, c) +
                 ": outside strings and comments a demo file is plain ASCII";
        // Blanks leave previous alone, so in a = "x" the quote still sees '='. When something has
        // just opened, previous becomes a quote, which is not in the opens list: after a
        // multi-line string closes, another quote directly behind it opens nothing.
        if (c != ' ' && c != '\t' && c != '\r') previous = in == In::Outside ? c : U'"';
        break;
      }
      case In::Comment:
        if (c == '\n') in = In::Outside, previous = '\n';
        break;
      // Single-line strings also end at a newline, so an unclosed quote cannot swallow the rest of
      // the file and hide a character the scan has to find.
      case In::Basic:
        if (afterBackslash) afterBackslash = false;  // an escape: the reader checks it
        else if (c == '\\') afterBackslash = true;
        else if (c == '"' || c == '\n') in = In::Outside, previous = c;
        break;
      // Literal strings have no escapes: a backslash is an ordinary character, and the next quote
      // closes.
      case In::Literal:
        if (c == '\'' || c == '\n') in = In::Outside, previous = c;
        break;
      case In::MultiBasic: {
        const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r' || NonAsciiWhitespace(c);
        // Takes the character right after a backslash, and the first non-blank one after skipped
        // whitespace. Example: backslash, newline, two spaces, 'a'. The newline turns skipping on,
        // the spaces leave at the second skipping test, and 'a' comes back in here, is checked and
        // turns skipping off.
        if (afterBackslash || (skipping && !white)) {
          if (!white && TomlAsksWhitespaceUndefined(c))
            return where() + "character " + CodePoint(text, at, length, c) +
                   " after a backslash in a multi-line string: write it as an escape (\\u....)";
          // An escape is consumed whole, so \" neither closes the string nor counts towards a
          // closing triple quote.
          const bool escape = afterBackslash && !white;
          skipping = afterBackslash && white;  // a line-ending backslash
          afterBackslash = false;
          if (escape || skipping) break;       // else the first character after the skip: as usual
        }
        // Still inside the whitespace that a line-ending backslash swallows; it can neither close
        // the string nor start an escape.
        if (skipping) break;
        // TOML lets one or two quotes stand directly before the closing three, so a run of up to
        // five is consumed as one close. Taking only three of """"" would leave two quotes to be
        // read as if they were outside.
        if (c == '\\') {
          afterBackslash = true;
        } else if (starts(at, "\"\"\"")) {
          while (step < 5 && at + step < text.size() && text[at + step] == '"') ++step;  // quotes inside
          in = In::Outside;
        }
        break;
      }
      case In::MultiLiteral:
        if (starts(at, "'''")) {
          // Three quotes have matched already; the loop adds at most two more that belong to the
          // text, as in the basic form.
          step = 3;
          while (step < 5 && at + step < text.size() && text[at + step] == '\'') ++step;
          in = In::Outside;
        }
        break;
    }
    // Advances byte by byte, because a step may be several quotes or one multi-byte character. For
    // C3 A9 the first byte moves the column and the second does not.
    for (size_t i = 0; i < step && at < text.size(); ++i) {
      if (text[at] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text[at]) >> 6) != 2) {
        ++column;  // columns count code points
      }
      ++at;
    }
  }
  // The end of the text inside an open string also lands here; toml++ reports the missing quote.
  return "";
}

// 2147483647 ms, about 24.8 days: positions on the time line are stored as int32_t, so each whole
// time is held to this before it is narrowed.
constexpr double kMaxMusicTime = double(std::numeric_limits<int32_t>::max());
constexpr double kWallClockMarginMs = 4000;   // default limit: lead-in + end + this

// Supplies the "found ..." half of a message. The date, time and date-time types share the
// default.
std::string Kind(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    default: return "a date or time";
  }
}

// Ten significant digits print the largest time, 2147483647, in full, while 1500 stays "1500 ms"
// without trailing zeros.
std::string Ms(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g ms", ms);
  return text;
}

// "a, b or c"
std::string Choices(const std::vector<const char*>& names) {
  std::string s;
  size_t i = 0;
  for (const char* n : names) {
    // With three names, i = 1 gives ", " and i = 2, the last, gives " or ".
    if (i > 0) s += i + 1 == names.size() ? " or " : ", ";
    s += n;
    ++i;
  }
  return s;
}

// --- [Values] --------------------------------------------------------------------------------

class Reader {
 public:
  // Fills out in place as it goes, so after a failed Read it holds a partial time line.
  // ParseDemoText therefore hands in a local one.
  Reader(const std::string& path, Timeline& out) : path_(path), t_(out) {}

  bool Read(const toml::table& root);
  // Set by Fail. Each caller returns false at once, so it holds the first problem met and nothing
  // overwrites it.
  std::string error;

 private:
  // Returns false in every case, so that a check can report and leave in one statement: return
  // Fail(...).
  bool Fail(const toml::source_region& at, const std::string& what) {
    error = path_ + ":" + std::to_string(at.begin.line) + ":" + std::to_string(at.begin.column) + ": " + what;
    return false;
  }
  // Names the type found, not the value: camera = -1 reports "found an integer".
  bool Expected(const toml::node& n, const std::string& what, const std::string& expected) {
    return Fail(n.source(), what + ": expected " + expected + ", found " + Kind(n));
  }
  // Positions are kept in the shots and effects so that a later error about a camera, a frame
  // range or a node can still point into the file.
  static SourcePos Pos(const toml::node& n) { return {n.source().begin.line, n.source().begin.column}; }

  // The first key of `table` not in `allowed` is an error.
  bool OnlyKeys(const toml::table& table, const std::string& where, const std::vector<const char*>& allowed) {
    // toml++ keeps a table sorted by key, so with several unknown keys the one reported is the
    // first in that order, not the first in the file.
    for (auto&& [key, value] : table) {
      bool known = false;
      for (const char* a : allowed) known = known || key.str() == a;
      if (!known)
        return Fail(key.source(), "unknown key '" + std::string(key.str()) + "' in " + where + " (expected " +
                                      Choices(allowed) + ")");
    }
    return true;
  }

  // Takes integers and floats alike, so tempo = 120 and tempo = 120.0 mean the same. TOML also has
  // nan and inf as literals; refusing them here lets callers use plain range comparisons.
  bool Number(const toml::node& n, const std::string& what, double& out) {
    if (n.is_integer()) {
      out = double(n.as_integer()->get());
      return true;
    }
    if (n.is_floating_point()) {
      out = n.as_floating_point()->get();
      if (std::isfinite(out)) return true;
      return Fail(n.source(), what + ": expected a finite number, found " + (std::isnan(out) ? "nan" : "inf"));
    }
    return Expected(n, what, "a number");
  }

  // An empty string passes; callers that need a name check for that themselves.
  bool Text(const toml::node& n, const std::string& what, std::string& out) {
    if (!n.is_string()) return Expected(n, what, "a string");
    out = n.as_string()->get();
    return true;
  }

  // Milliseconds from a number or from "N ms", "N s", "N beat(s)".
  bool Time(const toml::node& n, const std::string& what, double& ms) {
    const std::string expected = "a time (milliseconds, or \"N ms\", \"N s\" or \"N beats\")";
    if (n.is_string()) {
      const std::string& s = n.as_string()->get();
      const char* first = s.data();
      const char* last = s.data() + s.size();
      double v = 0;
      // The number ends at r.ptr and the rest is the unit: "1.5 s" leaves " s", trimmed to "s",
      // giving 1500 ms. The blank is optional, so "500ms" works too.
      const std::from_chars_result r = ReadDouble(first, last, v);
      std::string unit(r.ptr, last);
      while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
      // from_chars also reads "inf" and "nan", hence the finite test beside the error code.
      if (r.ec != std::errc() || r.ptr == first || !std::isfinite(v))
        return Fail(n.source(), what + ": expected " + expected + ", found \"" + s + "\"");
      // A string must carry a unit: "500" fails as an unknown unit, while the bare number 500
      // means milliseconds.
      if (unit == "ms") {
        ms = v;
      } else if (unit == "s") {
        ms = v * 1000.0;
      } else if (unit == "beat" || unit == "beats") {
        if (t_.tempo <= 0) return Fail(n.source(), what + ": a time in beats needs the demo's tempo (tempo = BPM)");
        // At tempo 120, "2 beats" is 2 * 60000 / 120 = 1000 ms.
        ms = v * 60000.0 / t_.tempo;
      } else {
        return Fail(n.source(), what + ": unknown unit '" + unit + "' (expected ms, s or beats)");
      }
    } else if (n.is_integer() || n.is_floating_point()) {
      if (!Number(n, what, ms)) return false;
    } else {
      return Expected(n, what, expected);
    }
    // Tested again after the conversion, because multiplying by the unit can overflow: "1e308 s"
    // is finite when read and infinite in milliseconds.
    if (!std::isfinite(ms) || ms < 0) return Fail(n.source(), what + ": expected a time of 0 or more, found " + Ms(ms));
    return true;
  }

  // A time on the time line, in whole milliseconds (rounded).
  bool WholeTime(const toml::node& n, const std::string& what, int64_t& out) {
    double ms = 0;
    if (!Time(n, what, ms)) return false;
    // Checked before rounding. The limit is itself a whole number, so the rounded result cannot
    // exceed it and callers may narrow it to 32 bits.
    if (ms > kMaxMusicTime) return Fail(n.source(), what + ": " + Ms(ms) + " is beyond the longest time line (24 days)");
    // Halves round up here, 2.5 to 3, and anything under half a millisecond becomes 0, which the
    // "more than 0" checks of the callers then refuse.
    out = std::llround(ms);
    return true;
  }

  // Gives an index into t_.tracks, which holds because Tracks appends a name and its track
  // together. It finds only tracks already read, so Tracks must run before Effects.
  bool TrackName(const toml::node& n, const std::string& what, int& out) {
    std::string name;
    if (!Text(n, what, name)) return false;
    for (size_t i = 0; i < t_.trackNames.size(); ++i)
      if (t_.trackNames[i] == name) {
        out = int(i);
        return true;
      }
    std::string known;
    for (const std::string& k : t_.trackNames) known += (known.empty() ? "" : ", ") + k;
    return Fail(n.source(), what + ": no track named '" + name + "' (" +
                                (known.empty() ? std::string("the demo has no tracks") : "tracks: " + known) + ")");
  }

  std::string Path(const std::string& p) const { return Files::Beside(path_, p); }

  bool Shots(const toml::node& n);
  bool Tracks(const toml::node& n);
  bool Effects(const toml::node& n);
  bool EffectEntry(const toml::table& e, const std::string& what);
  bool Axis(const toml::node& n, const std::string& what, Effect& e);

  std::string path_;
  // Also read back while it is being filled: Time needs its tempo and TrackName its trackNames,
  // which is why the order of steps in Read matters.
  Timeline& t_;
};

// --- [Shots] ---------------------------------------------------------------------------------

bool Reader::Shots(const toml::node& n) {
  const toml::array* list = n.as_array();
  if (!list) return Expected(n, "shots", "an array of shots");
  if (list->empty()) return Fail(n.source(), "shots: a demo needs at least one shot");
  // End of the shot before, and the default start of the next. It keeps the shots sorted and free
  // of overlap; gaps are allowed.
  int64_t previousEnd = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    const toml::node& item = *list->get(i);
    const std::string what = "shot " + std::to_string(i);
    const toml::table* s = item.as_table();
    if (!s) return Expected(item, what, "a table { camera = ..., length = ... }");
    // Comes before the required keys are looked up, so a misspelt "lenght" is reported as an
    // unknown key and not as a missing length.
    if (!OnlyKeys(*s, what, {"camera", "start", "length", "frames", "fps", "loop"})) return false;
    Shot shot;
    shot.where = Pos(item);
    const toml::node* camera = s->get("camera");
    if (!camera) return Fail(item.source(), what + ": needs a camera (a number or a camera's name)");
    shot.cameraWhere = Pos(*camera);
    // The range is tested on the 64-bit integer before the cast to int, which would otherwise
    // change a large number silently.
    if (camera->is_integer() && camera->as_integer()->get() >= 0 && camera->as_integer()->get() <= INT32_MAX) {
      shot.camera = int(camera->as_integer()->get());
    } else if (camera->is_string() && !camera->as_string()->get().empty()) {
      shot.cameraName = camera->as_string()->get();
    } else {
      return Expected(*camera, what + ": camera", "a camera number (0 or more) or a camera's name");
    }
    // Without a start the shot follows directly. After a shot of 2000 ms, start = 2500 with length
    // = 1000 leaves a gap of 500 ms, and the next shot defaults to 3500.
    int64_t start = previousEnd;
    if (const toml::node* at = s->get("start")) {
      if (!WholeTime(*at, what + ": start", start)) return false;
      if (start < previousEnd)
        return Fail(at->source(), what + ": starts at " + Ms(double(start)) + ", before shot " + std::to_string(i - 1) +
                                      " ends at " + Ms(double(previousEnd)) + " (shots go in time order)");
    }
    const toml::node* length = s->get("length");
    if (!length) return Fail(item.source(), what + ": needs a length");
    int64_t ms = 0;
    if (!WholeTime(*length, what + ": length", ms)) return false;
    if (ms == 0) return Fail(length->source(), what + ": length: expected more than 0 ms");
    // Both terms are at most 2147483647, so the 64-bit sum cannot overflow. Passing this test is
    // what makes the narrowing of start and the later int32_t end of the demo fit.
    if (start + ms > kMaxMusicTime)
      return Fail(length->source(), what + ": ends beyond the longest time line (24 days)");
    shot.start = int32_t(start);
    shot.length = uint32_t(ms);
    if (const toml::node* frames = s->get("frames")) {
      const toml::array* pair = frames->as_array();
      double a = 0, b = 0;
      if (!pair || pair->size() != 2) return Expected(*frames, what + ": frames", "[first, last]");
      if (!Number(*pair->get(0), what + ": frames", a) || !Number(*pair->get(1), what + ": frames", b)) return false;
      // Cleared only once both frame numbers have been read; without a frames key the shot keeps
      // its default.
      shot.wholeAnimation = false;
      shot.firstFrame = float(a);
      shot.lastFrame = float(b);
      shot.framesWhere = Pos(*frames);
    }
    if (const toml::node* fps = s->get("fps")) {
      double v = 0;
      if (!Number(*fps, what + ": fps", v)) return false;
      // Zero must be refused: the loop check below takes fps <= 0 to mean that none was given.
      if (v <= 0 || v > 1e6) return Fail(fps->source(), what + ": fps: expected frames per second above 0");
      shot.fps = float(v);
    }
    // Read after fps because it depends on it. Without fps the key itself is refused, even as loop
    // = false.
    if (const toml::node* loop = s->get("loop")) {
      if (!loop->is_boolean()) return Expected(*loop, what + ": loop", "true or false");
      if (shot.fps <= 0) return Fail(loop->source(), what + ": loop needs fps (a stretched part never ends early)");
      shot.loop = loop->as_boolean()->get();
    }
    previousEnd = start + ms;
    t_.shots.push_back(std::move(shot));
  }
  return true;
}

// --- [Tracks] --------------------------------------------------------------------------------

bool Reader::Tracks(const toml::node& n) {
  const toml::table* tracks = n.as_table();
  if (!tracks) return Expected(n, "tracks", "a table of named tracks");
  // Iteration follows the sorted keys, so track indices do not follow the order in the file.
  // Nothing here relies on it, since effects refer to tracks by name. TOML refuses duplicate keys,
  // so names are unique.
  for (auto&& [key, value] : *tracks) {
    const std::string name(key.str());
    const std::string what = "track '" + name + "'";
    const toml::table* track = value.as_table();
    if (!track) return Expected(value, what, "{ step = [[time, value], ...] } or { linear = [...] }");
    if (!OnlyKeys(*track, what, {"step", "linear"})) return false;
    const toml::node* step = track->get("step");
    const toml::node* linear = track->get("linear");
    if (step && linear) return Fail(linear->source(), what + ": a track is either step or linear, not both");
    if (!step && !linear) return Fail(value.source(), what + ": a track without keys (expected step = [...] or linear = [...])");
    // Exactly one of the two pointers is set after the checks above, so the dereference has a
    // target.
    const toml::node& keys = step ? *step : *linear;
    const toml::array* list = keys.as_array();
    if (!list) return Expected(keys, what, "an array of keys [[time, value], ...]");
    if (list->empty()) return Fail(keys.source(), what + ": a track without keys");
    KeyTrack kt;
    kt.interpolate = linear != nullptr;
    for (size_t i = 0; i < list->size(); ++i) {
      const toml::node& k = *list->get(i);
      const toml::array* pair = k.as_array();
      if (!pair || pair->size() != 2) return Expected(k, what + ": key " + std::to_string(i), "[time, value]");
      int64_t time = 0;
      double v = 0;
      if (!WholeTime(*pair->get(0), what + ": key " + std::to_string(i), time) ||
          !Number(*pair->get(1), what + ": key " + std::to_string(i), v))
        return false;
      // Only a smaller time is refused, so two keys may share one: 0, 500, 500 passes, 0, 500, 400
      // does not. The cast loses nothing, as WholeTime returns 0 to 2147483647.
      if (!kt.keys.empty() && uint32_t(time) < kt.keys.back().time)
        return Fail(pair->get(0)->source(), what + ": key at " + Ms(double(time)) + " comes before the key before it (" +
                                                Ms(double(kt.keys.back().time)) + "); keys go in time order");
      kt.keys.push_back({uint32_t(time), float(v)});
    }
    // Name and track are appended as a pair, and only after all keys were read, so both lists keep
    // the same indices.
    t_.trackNames.push_back(name);
    t_.tracks.push_back(std::move(kt));
  }
  return true;
}

// --- [Effects] -------------------------------------------------------------------------------

bool Reader::Axis(const toml::node& n, const std::string& what, Effect& e) {
  if (n.is_string()) {
    const std::string& s = n.as_string()->get();
    // The enum is written Demo::Axis because inside Reader the plain name Axis means this method.
    const struct {
      const char* name;
      Demo::Axis axis;
    } named[] = {{"x", Demo::Axis::X}, {"y", Demo::Axis::Y}, {"z", Demo::Axis::Z}};
    for (const auto& a : named)
      if (s == a.name) {
        e.axis = a.axis;
        // Relies on X, Y and Z having the values 0, 1 and 2, as does the cast from i further down;
        // reordering the enum would break both.
        for (int i = 0; i < 3; ++i) e.axisVector[i] = int(a.axis) == i ? 1.0f : 0.0f;
        return true;
      }
  } else if (const toml::array* v = n.as_array(); v && v->size() == 3) {
    double xyz[3];
    for (int i = 0; i < 3; ++i)
      if (!Number(*v->get(size_t(i)), what, xyz[i])) return false;
    const double length = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
    // Written as a negated comparison so that a NaN fails as well. The finite test catches
    // components whose squares overflow.
    if (!(length > 1e-12) || !std::isfinite(length)) return Fail(n.source(), what + ": the axis has no direction");
    e.axis = Demo::Axis::Other;
    for (int i = 0; i < 3; ++i) {
      // Stored as a unit vector: [0, 3, 4] has length 5 and becomes (0, 0.6, 0.8), axis Other.
      e.axisVector[i] = float(xyz[i] / length);
      // [0, 0, 2] normalizes to (0, 0, 1) and becomes Z. The test is for +1 only, so [0, 0, -1]
      // stays Other with its vector.
      if (e.axisVector[i] == 1.0f) e.axis = Demo::Axis(i);  // along a node axis: its exact rotation
    }
    return true;
  }
  // Reached by an unknown axis name, an array of another size and any other type.
  return Expected(n, what, "\"x\", \"y\", \"z\" or [x, y, z]");
}

bool Reader::EffectEntry(const toml::table& table, const std::string& what) {
  struct KindKeys {
    const char* name;
    EffectKind kind;
    std::vector<const char*> keys;
  };
  // One row per kind: the key that selects it and the full list of keys it accepts. A new kind
  // needs a row here and a case in the switch below.
  static const KindKeys kinds[] = {
      {"show", EffectKind::Show, {"nodes", "show", "while"}},
      {"nod", EffectKind::Nod, {"nodes", "nod", "period", "axis", "clock", "while"}},
      {"scale", EffectKind::Scale, {"nodes", "scale", "while"}},
      {"spin", EffectKind::Spin, {"nodes", "spin", "axis", "clock", "while"}},
      {"slide", EffectKind::Slide, {"nodes", "slide", "axis", "wrap", "clock", "while"}},
  };
  const KindKeys* kind = nullptr;
  // Runs on after the first match in order to catch a second one, such as spin and nod in the same
  // entry.
  for (const KindKeys& k : kinds) {
    const toml::node* n = table.get(k.name);
    if (!n) continue;
    if (kind)
      return Fail(n->source(), what + ": '" + kind->name + "' and '" + k.name +
                                   "' in one entry; give each effect an entry of its own");
    kind = &k;
  }
  if (!kind)
    return Fail(table.source(), what + ": an effect needs one of show, nod, scale, spin or slide");
  // Checked against the chosen kind, so wrap in a spin entry is an unknown key. The code below can
  // therefore read axis, wrap and clock without testing the kind again.
  if (!OnlyKeys(table, what + " (" + kind->name + ")", kind->keys)) return false;

  Effect e;
  e.kind = kind->kind;
  e.where = {table.source().begin.line, table.source().begin.column};
  const toml::node* nodes = table.get("nodes");
  if (!nodes) return Fail(table.source(), what + ": needs nodes = [\"name\", ...], the nodes it moves");
  // Keeps nodes and nodeWhere parallel: entry i of one is the position of entry i of the other.
  auto addNode = [&](const toml::node& name) {
    if (!name.is_string() || name.as_string()->get().empty())
      return Expected(name, what + ": nodes", "node names (strings)");
    e.nodes.push_back(name.as_string()->get());
    e.nodeWhere.push_back(Pos(name));
    return true;
  };
  // nodes may be a list or a single string; a lone name goes through the same check.
  if (const toml::array* list = nodes->as_array()) {
    if (list->empty()) return Fail(nodes->source(), what + ": nodes: expected at least one node name");
    for (const toml::node& name : *list)
      if (!addNode(name)) return false;
  } else if (!addNode(*nodes)) {
    return false;
  }

  // The key exists, since finding it is how kind was chosen.
  const toml::node& main = *table.get(kind->name);
  double v = 0;
  switch (e.kind) {
    case EffectKind::Show:
      if (!TrackName(main, what + ": show", e.track)) return false;
      break;
    case EffectKind::Nod:
      if (!Number(main, what + ": nod (radians)", v)) return false;
      e.amount = float(v);
      if (const toml::node* period = table.get("period")) {
        // For a nod, rate holds the period in milliseconds; for spin and slide the same field
        // holds an amount per millisecond.
        if (!Time(*period, what + ": period", e.rate)) return false;
        if (e.rate <= 0) return Fail(period->source(), what + ": period: expected more than 0 ms");
      } else if (t_.tempo > 0) {
        // At tempo 120 this is 500 ms.
        e.rate = 60000.0 / t_.tempo;  // one beat
      } else {
        return Fail(table.source(), what + ": nod needs a period (or the demo's tempo, for one beat)");
      }
      break;
    case EffectKind::Scale:
      // A string names a track that supplies the scale; a number is a fixed factor kept in amount.
      if (main.is_string()) {
        if (!TrackName(main, what + ": scale", e.track)) return false;
      } else {
        if (!Number(main, what + ": scale (a track's name or a factor)", v)) return false;
        e.amount = float(v);
      }
      break;
    case EffectKind::Spin:
    case EffectKind::Slide:
      if (!Number(main, what + (e.kind == EffectKind::Spin ? ": spin (radians per second)" : ": slide (units per second)"), v))
        return false;
      // The file gives the speed per second and the time line runs in milliseconds: spin = 3
      // becomes 0.003.
      e.rate = v / 1000.0;
      break;
  }
  // Has to come before the axis key is read, or it would overwrite the axis given in the file.
  if (e.kind == EffectKind::Slide) {  // along the node's z unless it says otherwise
    e.axis = Demo::Axis::Z;
    e.axisVector[0] = 0;
    e.axisVector[2] = 1;
  }
  if (const toml::node* axis = table.get("axis"))
    if (!Axis(*axis, what + ": axis", e)) return false;
  if (const toml::node* wrap = table.get("wrap")) {
    double w = 0;
    if (!Number(*wrap, what + ": wrap", w)) return false;
    if (w < 0) return Fail(wrap->source(), what + ": wrap: expected a distance of 0 (never) or more");
    e.wrap = float(w);
  }
  if (const toml::node* clock = table.get("clock")) {
    // Null when the value is not a string, which separates a wrong type from an unknown clock name
    // in the messages below.
    const std::string* name = clock->is_string() ? &clock->as_string()->get() : nullptr;
    if (name && *name == "music") e.clock = Clock::Music;
    else if (name && *name == "shot") e.clock = Clock::Shot;
    else if (name && *name == "wall") e.clock = Clock::Wall;
    else if (name) return Fail(clock->source(), what + ": clock: expected \"music\", \"shot\" or \"wall\", found \"" + *name + "\"");
    else return Expected(*clock, what + ": clock", "\"music\", \"shot\" or \"wall\"");
  }
  if (const toml::node* on = table.get("while"))
    if (!TrackName(*on, what + ": while", e.whileTrack)) return false;
  // Appended only after every check has passed, so t_.effects holds no half-read entry.
  t_.effects.push_back(std::move(e));
  return true;
}

bool Reader::Effects(const toml::node& n) {
  const toml::array* list = n.as_array();
  if (!list) return Expected(n, "effects", "an array of effects");
  // An empty list is accepted here, unlike for shots.
  for (size_t i = 0; i < list->size(); ++i) {
    const toml::node& item = *list->get(i);
    const std::string what = "effect " + std::to_string(i);
    const toml::table* e = item.as_table();
    if (!e) return Expected(item, what, "a table { nodes = [...], spin = ... }");
    if (!EffectEntry(*e, what)) return false;
  }
  return true;
}

// --- [File] ----------------------------------------------------------------------------------

bool Reader::Read(const toml::table& root) {
  if (!OnlyKeys(root, "the demo file",
                {"scene", "overrides", "music", "lead_in", "tempo", "end", "wall_clock_limit", "shots", "tracks",
                 "effects"}))
    return false;
  // Starts from the defaults, so any key left out of the file keeps the value Timeline gives it.
  t_ = Timeline();
  t_.file = path_;
  // Tempo first: every time in beats needs it.
  if (const toml::node* tempo = root.get("tempo")) {
    if (!Number(*tempo, "tempo", t_.tempo)) return false;
    if (t_.tempo <= 0 || t_.tempo > 100000) return Fail(tempo->source(), "tempo: expected beats per minute above 0");
  }
  // A missing key has no place of its own, so its error points at the root table.
  const toml::source_region top = root.source();
  for (const char* required : {"scene", "music", "shots"})
    if (!root.get(required)) return Fail(top, std::string("the demo file needs '") + required + "'");
  std::string scene, music;
  if (!Text(*root.get("scene"), "scene", scene) || !Text(*root.get("music"), "music", music)) return false;
  if (scene.empty()) return Fail(root.get("scene")->source(), "scene: expected a file name");
  if (music.empty()) return Fail(root.get("music")->source(), "music: expected a file name");
  t_.scenePath = Path(scene);
  t_.musicPath = Path(music);
  if (const toml::node* overrides = root.get("overrides")) {
    std::string name;
    if (!Text(*overrides, "overrides", name)) return false;
    t_.overridesPath = Path(name);
  } else {
    // The scene's own override file, when it has one.
    t_.overridesPath = Files::WithoutExtension(t_.scenePath) + ".aug";
    // Set only for the derived name; an override file named in the demo leaves the flag alone.
    t_.overridesOptional = true;
  }
  // Read with Time, not WholeTime: fractions are kept and no upper limit applies, which the clamp
  // on the wall clock limit below allows for.
  if (const toml::node* leadIn = root.get("lead_in"))
    if (!Time(*leadIn, "lead_in", t_.leadIn)) return false;

  // Tracks come before effects, because show, scale and while look their names up in the list
  // built here.
  if (const toml::node* tracks = root.get("tracks"))
    if (!Tracks(*tracks)) return false;
  if (!Shots(*root.get("shots"))) return false;
  if (const toml::node* effects = root.get("effects"))
    if (!Effects(*effects)) return false;

  // Shots refuses an empty list, so back() exists. As shots are in time order without overlap, the
  // last one also ends last.
  const Shot& last = t_.shots.back();
  const int64_t lastEnd = int64_t(last.start) + last.length;
  int64_t end = lastEnd;
  if (const toml::node* e = root.get("end")) {
    // The demo may run on past its last shot but may not end inside it.
    if (!WholeTime(*e, "end", end)) return false;
    if (end < lastEnd)
      return Fail(e->source(), "end: " + Ms(double(end)) + " comes before the last shot ends at " + Ms(double(lastEnd)));
  }
  t_.end = int32_t(end);
  // With lead_in = 1000.5 and an end at 60000 the sum is 65000.5, rounded up to 65001 ms.
  const double limit = std::ceil(t_.leadIn + double(end) + kWallClockMarginMs);
  // A long lead-in can push the sum past 32 bits, and converting an out-of-range double to an
  // integer is undefined, so it is clamped first.
  t_.wallClockLimit = limit >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(limit);
  if (const toml::node* w = root.get("wall_clock_limit")) {
    int64_t ms = 0;
    if (!WholeTime(*w, "wall_clock_limit", ms)) return false;
    if (ms == 0) return Fail(w->source(), "wall_clock_limit: expected more than 0 ms");
    // Replaces the computed limit entirely; it is not compared with the lead-in or the end.
    t_.wallClockLimit = uint32_t(ms);
  }
  return true;
}

}  // namespace

// Checks go from cheap to detailed: size, character scan, TOML syntax, then the demo's own rules.
// out is assigned only when all pass, so on failure the caller's time line is unchanged. error may
// be null.
bool ParseDemoText(std::string_view text, const std::string& path, Timeline& out, std::string* error) {
  if (text.size() > kMaxDemoFileBytes) {
    if (error) *error = path + ": the file is larger than a demo file can be (1 MiB)";
    return false;
  }
  // Must run before toml::parse, since it looks for the characters the parser cannot handle. Its
  // text begins with line and column, so adding the path gives the same shape as the other errors.
  const std::string unreadable = UnreadableCharacter(text);
  if (!unreadable.empty()) {
    if (error) *error = path + ":" + unreadable;
    return false;
  }
  toml::parse_result parsed = toml::parse(text, path);
  if (!parsed) {
    if (error) {
      const toml::parse_error& e = parsed.error();
      *error = path + ":" + std::to_string(e.source().begin.line) + ":" + std::to_string(e.source().begin.column) +
               ": " + std::string(e.description());
    }
    return false;
  }
  // Reader fills this local copy, which is discarded if a check fails.
  Timeline t;
  Reader reader(path, t);
  if (!reader.Read(parsed.table())) {
    if (error) *error = reader.error;
    return false;
  }
  out = std::move(t);
  return true;
}

bool ReadDemoFile(const std::string& path, Timeline& out, std::string* error) {
  std::string text;
  // A failure to read is reported by ReadWholeFile through the same error pointer. ParseDemoText
  // repeats the size limit for callers that already hold the text.
  if (!Files::ReadWholeFile(path, kMaxDemoFileBytes, &text, error)) return false;
  return ParseDemoText(text, path, out, error);
}

}  // namespace Demo
