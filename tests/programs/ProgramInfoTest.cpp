// MoxProgram::TakeVerbose: the -v every plain program takes, removed from the arguments that
// the program then reads as before.
#include "program/ProgramInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds a table of command lines to MoxProgram::TakeVerbose and checks the returned flag, the
// arguments left in argv and the null that ends them.
TEST(TakeVerbose, RemovesEveryVerboseBeforeTheEndOfOptionsAndNothingElse) {
  const struct {
    std::vector<std::string> args;  // after the program's name
    std::vector<std::string> kept;
    bool verbose;
  } cases[] = {
      {{}, {}, false},
      {{"scene.MOX"}, {"scene.MOX"}, false},
      {{"-v", "scene.MOX"}, {"scene.MOX"}, true},
      {{"a.bmp", "--verbose", "b.bmp", "-v"}, {"a.bmp", "b.bmp"}, true},
      {{"--", "-v"}, {"--", "-v"}, false},  // a file named "-v"
      {{"-v", "--", "--verbose"}, {"--", "--verbose"}, true},
      {{"-vv", "-verbose", "--verbose=1", "-V"}, {"-vv", "-verbose", "--verbose=1", "-V"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> store = {"mox-info"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `store`, which must be complete by now: growing it
    // later could move them and leave argv dangling.
    for (std::string& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Counts the program's name but not the closing null, as main receives it.
    int argc = static_cast<int>(store.size());

    EXPECT_EQ(MoxProgram::TakeVerbose(argc, argv.data()), c.verbose) << testing::PrintToString(c.args);
    std::vector<std::string> kept;
    // argc is the lowered count here: {"-v", "scene.MOX"} starts at 3 and ends at 2, so only index
    // 1 is read.
    for (int i = 1; i < argc; ++i) kept.push_back(argv[static_cast<size_t>(i)]);
    EXPECT_EQ(kept, c.kept) << testing::PrintToString(c.args);
    // The null has to move down with the arguments, to index 2 in that example.
    EXPECT_EQ(argv[static_cast<size_t>(argc)], nullptr);
  }
}

}  // namespace
