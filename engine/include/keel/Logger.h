// Keel::Logger: the program-wide diagnostic log of the engine and the demo application.
//
// Use:   Keel::Logger::Instance().Write(Keel::LogMessage, "Loaded %d things.", n);
// Every line is "[ KEEL ] <LEVEL> : " + the formatted text + "\n". It goes to the debug
// output (standard error) and, followed by one more newline, to standard output.
// A line that would not fit the 1024-byte buffer (terminator included) is cut so that it
// does; the trailing newline is always kept. Levels outside 0..2 are written as errors.
// Not reentrant and not thread-safe: all lines share one static buffer.
// Lines below the threshold (by default LogWarning: warnings and errors) are not printed, so a
// program is quiet unless it asks for the engine's progress messages with
// SetThreshold(LogMessage) (the programs' -v). An optional listener sees every composed line,
// printed or not (tests use it to check what was logged).
#pragma once

#include <cstdarg>

namespace Keel
{

enum LogLevel
{
    LogMessage = 0,
    LogWarning = 1,
    LogError   = 2,
};

class Logger
{
public:
    // Receives each composed line (prefix, text and newline) after it was written.
    typedef void (*Listener)(int level, const char* line, void* user);

    static constexpr unsigned kBufferSize = 1024;

    static Logger& Instance();

    // printf-style. Returns the character count of the print to standard output (0 when the
    // level is below the threshold).
    int Write(int level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    int WriteV(int level, const char* format, va_list args);

    // One listener at a time; null removes it.
    void SetListener(Listener listener, void* user);

    // The lowest level that is printed; lower levels reach the listener only.
    void SetThreshold(int level) { m_threshold = level; }
    int Threshold() const { return m_threshold; }

private:
    Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    int      m_threshold = LogWarning;
    Listener m_listener = nullptr;
    void*    m_listenerUser = nullptr;
};

} // namespace Keel
