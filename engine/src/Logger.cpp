// Keel::Logger: composes each line in one shared buffer and writes it to the debug output
// (standard error) and to standard output when its level reaches the threshold.
#include "keel/Logger.h"

#include <cstdio>
#include <cstring>

namespace Keel
{

namespace
{
const char* const kPrefixes[3] = {
    "[ KEEL ] MESSAGE : ",
    "[ KEEL ] WARNING : ",
    "[ KEEL ] ERROR : ",
};

char s_line[Logger::kBufferSize];
} // namespace

Logger& Logger::Instance()
{
    static Logger instance;
    return instance;
}

void Logger::SetListener(Listener listener, void* user)
{
    m_listener = listener;
    m_listenerUser = user;
}

int Logger::Write(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = WriteV(level, format, args);
    va_end(args);
    return written;
}

int Logger::WriteV(int level, const char* format, va_list args)
{
    if (level < LogMessage || level > LogError)
        level = LogError;
    const char* prefix = kPrefixes[level];
    const size_t prefixLength = strlen(prefix);
    memcpy(s_line, prefix, prefixLength);

    // Room for the text: the buffer less the prefix, the newline and the terminator.
    const size_t room = kBufferSize - prefixLength - 1;
    size_t length = prefixLength;
    const int wanted = vsnprintf(s_line + prefixLength, room, format ? format : "", args);
    if (wanted > 0)
        length += (static_cast<size_t>(wanted) < room) ? static_cast<size_t>(wanted) : room - 1;
    s_line[length++] = '\n';
    s_line[length] = '\0';

    int printed = 0;
    if (level >= m_threshold)
    {
        fputs(s_line, stderr);
        printed = printf("%s\n", s_line);
    }
    if (m_listener)
        m_listener(level, s_line, m_listenerUser);
    return printed;
}

} // namespace Keel
