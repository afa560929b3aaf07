// Option text, the splitter, the options file and the apply table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ShellTestKit.h"

using shelltest::ShellRunner;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // "<null>" for no value

// Runs text through the splitter and copies the entries out before the holder is freed. A missing
// value becomes "<null>", since a std::string cannot be built from a null pointer, and this keeps
// "-info" (no value) distinct from "-x=" (an empty value).
Entries Split(const char* text) {
  ShellCommandLine cl{};
  ShellOptionsSetText(cl, text);
  ShellOptionsSplit(cl);
  Entries out;
  for (int i = 0; i < cl.count; ++i)
    out.emplace_back(cl.list[i].name ? cl.list[i].name : "<null>", cl.list[i].value ? cl.list[i].value : "<null>");
  ShellOptionsFree(cl);
  return out;
}

// Binary mode keeps returns, newlines and zero bytes exactly as given, which the joining tests
// depend on. The stream closes on return, so the file is complete before the shell opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

TEST(ShellOptions, SplitterTokens) {
  struct Case {
    const char* text;
    Entries expected;
  };
  // Quotes take away the meaning of blanks and of '=', so the quoted "-width=800" is one long name
  // without a value. Outside quotes a blank ends the entry, and "-width 800" therefore gives two
  // names. With several '=' the first part is the name and the last the value.
  const Case cases[] = {
      {"", {}},
      {"   \t  ", {}},
      {"-info", {{"-info", "<null>"}}},
      {"-width=800 -height=600", {{"-width", "800"}, {"-height", "600"}}},
      {"  -a=1\t\t-b  ", {{"-a", "1"}, {"-b", "<null>"}}},
      {"-width 800", {{"-width", "<null>"}, {"800", "<null>"}}},
      {"\"-width=800\"", {{"-width=800", "<null>"}}},
      {"-t=\"a b\tc\"", {{"-t", "a b\tc"}}},
      {"\"a b\"=c", {{"a b", "c"}}},
      {"=abc", {{"abc", "abc"}}},
      {"=", {{"<null>", ""}}},
      {"-x=", {{"-x", ""}}},
      {"a=b=c", {{"a", "c"}}},
      {"\"\"", {}},
      {"\"open quote", {{"open quote", "<null>"}}},
      {"-c=10-20", {{"-c", "10-20"}}},
  };
  // The brackets make texts of blanks, or an empty one, visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(Split(c.text), c.expected) << "[" << c.text << "]";
}

TEST(ShellOptions, SplitterGrowsItsListAndRebuildsOnEachSplit) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "-o" + std::to_string(i) + "=" + std::to_string(i) + " ";
  ShellCommandLine cl{};
  ShellOptionsSetText(cl, text.c_str());
  ShellOptionsSplit(cl);
  ASSERT_EQ(cl.count, 200);
  // Each step doubles the capacity and adds one; 127 is too small for 200 entries, so the next
  // size, 255, is reached.
  EXPECT_EQ(cl.capacity, 255) << "capacity grows as 1, 3, 7, ... 255";
  EXPECT_STREQ(cl.list[199].name, "-o199");
  EXPECT_STREQ(cl.list[199].value, "199");
  ShellOptionsSplit(cl);
  EXPECT_EQ(cl.count, 200) << "a second split rebuilds rather than appends";
  ShellOptionsFree(cl);
}

TEST(ShellOptions, ArgumentVectorJoin) {
  struct Case {
    std::vector<const char*> args;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"-width=800"}, "-width=800"},
      {{"-t=a b", "-info"}, "-t=a b -info"},
  };
  for (const Case& c : cases) {
    ShellCommandLine cl{};
    ShellOptionsSetArgs(cl, static_cast<int>(c.args.size()), c.args.data());
    // No arguments, or only empty ones, must still give an empty string rather than a null
    // pointer. Empty arguments add no separating space either.
    ASSERT_NE(cl.text, nullptr);
    EXPECT_STREQ(cl.text, c.text);
    ShellOptionsFree(cl);
  }
  // The join adds no quotes, so the boundary between arguments is lost: "-t=a b" gives "-t" the
  // value "a" and leaves "b" as an entry of its own.
  EXPECT_EQ(Split("-t=a b"), (Entries{{"-t", "a"}, {"b", "<null>"}})) << "a joined argument splits at its space";
}

TEST(ShellOptions, ApplyTable) {
  struct Case {
    const char* options;
    // A plain function pointer is enough because the lambdas in the table capture nothing; what
    // they need comes in through the shell argument.
    void (*check)(QORShell&);
  };
  const Case cases[] = {
      {"-WIDTH=800 -Height=600", [](QORShell& s) {
         // Option names match whatever their case.
         EXPECT_EQ(s.GetInt(IntPref::Width), 800);
         EXPECT_EQ(s.GetInt(IntPref::Height), 600);
       }},
      {"-width 800", [](QORShell& s) { EXPECT_EQ(s.GetInt(IntPref::Width), 1024) << "no '=', no value"; }},
      {"-width=0 -height=abc", [](QORShell& s) {
         EXPECT_EQ(s.GetInt(IntPref::Width), 1024) << "refused";
         EXPECT_EQ(s.GetInt(IntPref::Height), 768) << "not a number reads as 0: refused";
       }},
      {"-width=99999999999999999999", [](QORShell& s) { EXPECT_EQ(s.GetInt(IntPref::Width), 2147483647); }},
      {"-aa=2", [](QORShell& s) { EXPECT_EQ(s.GetInt(IntPref::FsaaMode), 2); }},
      {"-FSAAMode=3", [](QORShell& s) { EXPECT_EQ(s.GetInt(IntPref::FsaaMode), 0) << "refused"; }},
      {"-fullscreen=0 -sw=5 -ps=0", [](QORShell& s) {
         EXPECT_FALSE(s.GetBool(BoolPref::Fullscreen)) << "overrides StartApp's request";
         EXPECT_TRUE(s.GetBool(BoolPref::SoftwareRendering));
         EXPECT_FALSE(s.GetBool(BoolPref::PowerSaving));
       }},
      {"-qaf=7 -qat=1.5", [](QORShell& s) {
         EXPECT_EQ(s.GetInt(IntPref::QuitAfterFrame), 7);
         EXPECT_EQ(s.GetFloat(FloatPref::QuitAfterTime), 1.5f);
       }},
      {"-quitafterframe=8 -quitaftertime=2", [](QORShell& s) {
         EXPECT_EQ(s.GetInt(IntPref::QuitAfterFrame), 8);
         EXPECT_EQ(s.GetFloat(FloatPref::QuitAfterTime), 2.0f);
       }},
      {"-posx=0 -posy=-20 -vsync=0", [](QORShell& s) {
         EXPECT_EQ(s.GetInt(IntPref::PosX), 0);
         EXPECT_EQ(s.GetInt(IntPref::PosY), -20);
         // Giving a position turns default placement off. 0 and negative numbers are ordinary
         // positions here, unlike the sizes, where 0 is refused.
         EXPECT_FALSE(s.Prefs()->defaultPlacement);
         EXPECT_EQ(s.GetInt(IntPref::SwapInterval), 0);
       }},
      {"-colourbpp=16", [](QORShell& s) { EXPECT_EQ(s.GetInt(IntPref::ColourBits), 16); }},
      {"-colorbpp=24", [](QORShell& s) { EXPECT_EQ(s.GetInt(IntPref::ColourBits), 24); }},
      {"-cbpp=-1", [](QORShell& s) { EXPECT_EQ(s.GetInt(IntPref::ColourBits), 0) << "refused"; }},
      {"-c=10-20", [](QORShell& s) {
         // A range fills both ends; a single number, as in the next row, sets first and last to
         // the same frame.
         EXPECT_EQ(s.GetInt(IntPref::CaptureFirst), 10);
         EXPECT_EQ(s.GetInt(IntPref::CaptureLast), 20);
       }},
      {"-c=15", [](QORShell& s) {
         EXPECT_EQ(s.GetInt(IntPref::CaptureFirst), 15);
         EXPECT_EQ(s.GetInt(IntPref::CaptureLast), 15);
       }},
      {"-priority=0 -config=3", [](QORShell& s) {
         EXPECT_EQ(s.GetInt(IntPref::Priority), 0);
         // The requested config is kept with the platform's state and not among the preferences
         // read through GetInt.
         EXPECT_EQ(s.Platform()->requestedConfigId, 3);
       }},
      {"-info", [](QORShell& s) { EXPECT_TRUE(s.GetBool(BoolPref::PrintInfo)); }},
      {"-info=1", [](QORShell& s) { EXPECT_FALSE(s.GetBool(BoolPref::PrintInfo)) << "valueless option with '='"; }},
      {"-aa -unknown=5 \"-width=800\"", [](QORShell& s) {
         // Three entries that change nothing: a known option lacking its value, an unknown name,
         // and a quoted text that the splitter turns into one name.
         EXPECT_EQ(s.GetInt(IntPref::FsaaMode), 0);
         EXPECT_EQ(s.GetInt(IntPref::Width), 1024);
       }},
  };
  for (const Case& c : cases) {
    ShellRunner run(c.options);
    // StartApp's requests; the options come after them.
    run.app.SetInt(IntPref::Width, 1024);
    // The sizes differ from those in the table, so a refused option shows up as an unchanged 1024
    // or 768.
    run.app.SetInt(IntPref::Height, 768);
    run.app.SetBool(BoolPref::Fullscreen, true);
    // Applying works on the split list, so the split has to come first. Both are called directly,
    // without a run, which keeps windows and frames out of this test.
    ShellOptionsSplit(run.platform.commandLine);
    ShellOptionsApply(run.app, run.platform.commandLine);
    // The checks sit in lambdas that do not know their row, so the trace names the options in a
    // failure.
    SCOPED_TRACE(c.options);
    c.check(run.app);
  }
}

TEST(ShellOptions, RotateKeysOptionRewritesTheArrowMap) {
  ShellRunner run("-rotatekeys=1");
  ShellOptionsSplit(run.platform.commandLine);
  ShellOptionsApply(run.app, run.platform.commandLine);
  // The key is fed in after the options were applied, since the option changes the map that this
  // call looks up. With one rotation the host's Up arrow arrives as Left.
  ShellInputKey(run.platform, HostKey::ArrowUp);
  EXPECT_TRUE(run.app.ConsumeKey(ShellKey::Left));
}

TEST(ShellOptions, VersionPrintsWhereverItStands) {
  ShellRunner run("-width=800 -version -height=600");
  ShellOptionsSplit(run.platform.commandLine);
  testing::internal::CaptureStderr();
  ShellOptionsApply(run.app, run.platform.commandLine);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Version: \"3.11.04.0172\"\n");
  // Printing the version does not stop the processing: the option behind it still takes effect.
  EXPECT_EQ(run.app.GetInt(IntPref::Height), 600);
}

TEST(ShellOptions, FileTextComesBeforeTheCommandLine) {
  ShellRunner run("-width=800");
  // Mixes a CR LF ending, a plain newline and a last line with no ending, so the joined text below
  // shows all three.
  WriteFile(run.dir.File("QORShellCL.txt"), "-width=640 -height=300\r\n-qaf=0\n-aa=1");
  testing::internal::CaptureStderr();
  run.Go();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Loaded command-line options from " + run.dir.File("QORShellCL.txt") + ".\n"), std::string::npos);
  // The CR LF becomes two spaces and the plain newline one. A single space then joins the file's
  // text to the command line, which stands last so that its options are applied last.
  EXPECT_STREQ(run.app.GetText(TextPref::CommandLine), "-width=640 -height=300  -qaf=0 -aa=1 -width=800");
  EXPECT_EQ(run.app.GetInt(IntPref::Width), 800) << "the command line wins";
  EXPECT_EQ(run.app.GetInt(IntPref::Height), 300);
  EXPECT_EQ(run.app.GetInt(IntPref::FsaaMode), 1);
  // Both -width entries are counted: three other options and two widths make five.
  EXPECT_EQ(run.app.GetInt(IntPref::OptionCount), 5);
  EXPECT_EQ(run.app.frames, 1);
}

// -v (or -verbose), on the command line or in the options file, is known from StartApp on.
TEST(ShellOptions, VerboseIsSetBeforeStartApp) {
  const struct {
    const char* commandLine;
    const char* file;
    bool verbose;
  } cases[] = {
      {"-qaf=0", nullptr, false},       {"-qaf=0 -v", nullptr, true},       {"-VERBOSE -qaf=0", nullptr, true},
      {"-qaf=0", "-verbose\n", true},   {"-qaf=0 -v=0", nullptr, false},    {"-qaf=0 -vsync=0", nullptr, false},
  };
  for (const auto& c : cases) {
    ShellRunner run(c.commandLine);
    if (c.file) WriteFile(run.dir.File("QORShellCL.txt"), c.file);
    // Static, so that the lambda can write to it without capturing anything. It outlives each pass
    // of the loop, hence the reset before every run.
    static bool atStart;
    atStart = false;
    run.app.onStart = [](shelltest::RecordingApp& a) { atStart = a.GetBool(BoolPref::Verbose); };
    testing::internal::CaptureStderr();
    run.Go();
    // The text is not needed, but fetching it ends the capture, and the next pass can only start a
    // new one after that.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(atStart, c.verbose) << c.commandLine;
    EXPECT_EQ(run.app.GetBool(BoolPref::Verbose), c.verbose) << c.commandLine;
  }
}

TEST(ShellOptions, ReadPathFileIsPreferredOverWritePathFile) {
  shelltest::TempDir writeDir;
  ShellRunner run;
  // The first argument is the read path and the second the write path; here only the second holds
  // an options file.
  run.SetDir(run.dir.path, writeDir.path);
  WriteFile(writeDir.File("QORShellCL.txt"), "-qaf=1");
  run.Go();
  // -qaf=1 lets frames 0 and 1 run, so two frames prove that the file was read.
  EXPECT_EQ(run.app.frames, 2) << "write-path file used when the read path has none";

  ShellRunner both;
  both.SetDir(both.dir.path, writeDir.path);
  WriteFile(both.dir.File("QORShellCL.txt"), "-qaf=0");
  both.Go();
  // The write path still holds -qaf=1 from above. One frame means that the -qaf=0 of the read path
  // decided.
  EXPECT_EQ(both.app.frames, 1) << "only the read-path file";
}

TEST(ShellOptions, FileLineJoining) {
  struct Case {
    std::string bytes;
    const char* text;  // the text after loading into an empty holder
  };
  // A newline turns into a space, and so does a return, so a CR LF leaves two. A last line without
  // a newline gets no trailing space. The row with the zero byte needs its length of 9 spelled
  // out, or the string would already end at that byte; the loaded text ends there.
  const Case cases[] = {
      {"", ""},
      {"-a=1\n-b=2\n", "-a=1 -b=2 "},
      {"-a=1\r\n-b=2", "-a=1  -b=2"},
      {"-a\r\r\n-b\n-c", "-a   -b -c"},  // one return per line: the older one goes a line later
      {std::string("-a=1\0-b=2", 9), "-a=1"},
  };
  for (const Case& c : cases) {
    shelltest::TempDir dir;
    std::string path = dir.File("opts.txt");
    WriteFile(path, c.bytes);
    ShellCommandLine cl{};
    // An empty file counts as loaded too, and leaves an empty text rather than a null pointer.
    EXPECT_TRUE(ShellOptionsLoadFile(cl, path.c_str()));
    ASSERT_NE(cl.text, nullptr);
    EXPECT_EQ(std::string(cl.text), c.text);
    ShellOptionsFree(cl);
  }
}

TEST(ShellOptions, UnreadableOrOversizedFilesAreHandled) {
  shelltest::TempDir dir;
  ShellCommandLine cl{};
  ShellOptionsSetText(cl, "-x");
  // A file that cannot be opened gives false and leaves the text alone; the single space checked
  // below comes from the folder.
  EXPECT_FALSE(ShellOptionsLoadFile(cl, dir.File("missing.txt").c_str()));
  EXPECT_TRUE(ShellOptionsLoadFile(cl, dir.path.c_str())) << "a folder opens but reads as empty";
  // The folder's empty text is put in front of "-x" with the usual joining space.
  EXPECT_STREQ(cl.text, " -x");

  // One byte over the limit, the smallest size that is refused.
  std::string big(static_cast<size_t>(kShellOptionsFileMax) + 1, 'a');
  WriteFile(dir.File("big.txt"), big);
  testing::internal::CaptureStderr();
  // The result says that the file could be opened, not that its text was used: an oversized file
  // gives true as well, with a message, and the text stays as it was.
  EXPECT_TRUE(ShellOptionsLoadFile(cl, dir.File("big.txt").c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ignored"), std::string::npos);
  EXPECT_STREQ(cl.text, " -x");
  ShellOptionsFree(cl);
}
