// Keel::Logger: prefixes, the two outputs, the threshold, the listener and the cut of over-long
// lines.
#include "keel/Logger.h"

#include <gtest/gtest.h>

#include <string>
#include <algorithm>
#include <vector>

namespace
{

// Runs logger calls with both standard streams captured, then compares the two texts and the
// return value with exact strings. Capture starts both captures, calls the function it is given
// and packs the results into a Captured. The logger is one shared object, so a threshold or
// listener set in one test would carry over into the next; the tests put both back before they
// end. Listeners get a pointer to a local container, which has to be unhooked before that
// container goes out of scope.
struct Captured
{
    std::string err;
    std::string out;
    int result;
};

template <typename F>
Captured Capture(F write)
{
    // GoogleTest allows one capture per stream at a time, so calls of Capture cannot be nested.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Captured c;
    c.result = write();
    // Pushes text still held in the stdio buffer into the capture before it is read back.
    fflush(stdout);
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// Prints every level for the length of a test, then puts the threshold back.
struct EveryLevelPrinted
{
    // The initialiser runs before the constructor's body, so this holds the old threshold, not
    // LogMessage.
    int before = Keel::Logger::Instance().Threshold();
    EveryLevelPrinted() { Keel::Logger::Instance().SetThreshold(Keel::LogMessage); }
    ~EveryLevelPrinted() { Keel::Logger::Instance().SetThreshold(before); }
};

TEST(Logger, EachLevelPrefixesItsLineOnBothOutputs)
{
    // Without this the LogMessage case would print nothing at the default threshold.
    EveryLevelPrinted verbose;
    struct Case { int level; const char* line; };
    const Case cases[] = {
        { Keel::LogMessage, "[ KEEL ] MESSAGE : glGenBuffers failed in Geometry::Load.\n" },
        { Keel::LogWarning, "[ KEEL ] WARNING : glGenBuffers failed in Geometry::Load.\n" },
        { Keel::LogError,   "[ KEEL ] ERROR : glGenBuffers failed in Geometry::Load.\n" },
    };
    for (const Case& c : cases)
    {
        Captured got = Capture([&] {
            return Keel::Logger::Instance().Write(c.level, "glGenBuffers failed in Geometry::Load.");
        });
        EXPECT_EQ(got.err, c.line);
        // Standard output carries the same line followed by an empty line.
        EXPECT_EQ(got.out, std::string(c.line) + "\n");
        // The result counts standard output's text with its extra newline: for the error case 17
        // characters of prefix, 38 of text and 2 newlines make 57, while standard error holds 56.
        EXPECT_EQ(got.result, static_cast<int>(got.out.size()));
    }
}

TEST(Logger, FormatsArgumentsAndKeepsCallersOwnNewline)
{
    EveryLevelPrinted verbose;
    Captured got = Capture([] {
        return Keel::Logger::Instance().Write(Keel::LogMessage, "%s\n", "Compiling vertex shader with flags 0x80000002.");
    });
    // The caller's newline stays and the logger adds its own, so this ends in two and standard
    // output in three.
    EXPECT_EQ(got.err, "[ KEEL ] MESSAGE : Compiling vertex shader with flags 0x80000002.\n\n");
    EXPECT_EQ(got.out, "[ KEEL ] MESSAGE : Compiling vertex shader with flags 0x80000002.\n\n\n");
}

TEST(Logger, LevelOutsideTheTableIsWrittenAsError)
{
    // The values lie just below the levels 0 to 2, just above them and far above. The -1 must
    // count as an error for the threshold too, or it would be held back.
    for (int level : { -1, 3, 1000 })
    {
        Captured got = Capture([&] { return Keel::Logger::Instance().Write(level, "odd %d", level); });
        EXPECT_EQ(got.err, "[ KEEL ] ERROR : odd " + std::to_string(level) + "\n");
    }
}

TEST(Logger, OverlongLineIsCutToTheBufferAndKeepsItsNewline)
{
    const std::string prefix = "[ KEEL ] WARNING : ";
    const size_t limit = Keel::Logger::kBufferSize - 1; // characters before the terminator
    // The prefix takes 19 characters and the newline one. The first length leaves one character
    // spare, the second fits exactly and the third loses its last character.
    for (size_t textLength : { limit - prefix.size() - 2, limit - prefix.size() - 1,
                               limit - prefix.size(), size_t(5000) })
    {
        const std::string text(textLength, 'x');
        Captured got = Capture([&] {
            return Keel::Logger::Instance().Write(Keel::LogWarning, "%s", text.c_str());
        });
        const size_t kept = std::min(textLength, limit - prefix.size() - 1);
        EXPECT_EQ(got.err, prefix + std::string(kept, 'x') + "\n") << "text of " << textLength;
        EXPECT_LE(got.err.size(), limit);
    }
}

TEST(Logger, ByDefaultOnlyWarningsAndErrorsArePrintedButTheListenerHearsAll)
{
    ASSERT_EQ(Keel::Logger::Instance().Threshold(), Keel::LogWarning);
    std::vector<int> heard;
    Keel::Logger::Instance().SetListener(
        [](int level, const char*, void* user) { static_cast<std::vector<int>*>(user)->push_back(level); },
        &heard);
    Captured message = Capture([] { return Keel::Logger::Instance().Write(Keel::LogMessage, "Loaded %s.", "road.qor"); });
    Captured warning = Capture([] { return Keel::Logger::Instance().Write(Keel::LogWarning, "No %s.", "light"); });
    // Unhooked here so that the writes below do not add to `heard`.
    Keel::Logger::Instance().SetListener(nullptr, nullptr);

    EXPECT_EQ(message.err, "");
    EXPECT_EQ(message.out, "");
    EXPECT_EQ(message.result, 0);
    EXPECT_EQ(warning.err, "[ KEEL ] WARNING : No light.\n");
    EXPECT_EQ(heard, (std::vector<int>{ Keel::LogMessage, Keel::LogWarning }));

    // Raised to errors only, a warning is quiet too.
    Keel::Logger::Instance().SetThreshold(Keel::LogError);
    Captured quiet = Capture([] { return Keel::Logger::Instance().Write(Keel::LogWarning, "hidden"); });
    Captured error = Capture([] { return Keel::Logger::Instance().Write(Keel::LogError, "shown"); });
    Keel::Logger::Instance().SetThreshold(Keel::LogWarning);
    EXPECT_EQ(quiet.err + quiet.out, "");
    EXPECT_EQ(error.err, "[ KEEL ] ERROR : shown\n");
}

TEST(Logger, ListenerSeesEveryComposedLineWithItsLevel)
{
    std::vector<std::pair<int, std::string>> seen;
    Keel::Logger::Instance().SetListener(
        [](int level, const char* line, void* user) {
            static_cast<std::vector<std::pair<int, std::string>>*>(user)->emplace_back(level, line);
        },
        &seen);
    Capture([] {
        Keel::Logger::Instance().Write(Keel::LogWarning, "a %d", 1);
        return Keel::Logger::Instance().Write(Keel::LogError, "b");
    });
    Keel::Logger::Instance().SetListener(nullptr, nullptr);
    // Written after the listener is gone, so `seen` must stay at two entries.
    Capture([] { return Keel::Logger::Instance().Write(Keel::LogError, "not seen"); });

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(1, std::string("[ KEEL ] WARNING : a 1\n")));
    EXPECT_EQ(seen[1], std::make_pair(2, std::string("[ KEEL ] ERROR : b\n")));
}

} // namespace
