// Shell commands for tests that drive system tools (ip, curl, daemons).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ShellCommand
{
// True when the command exits with 0; its output is discarded.
inline bool succeeds (const std::string& command)
{
    return std::system ((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What the command writes to its standard output (its errors are discarded).
inline std::string output (const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen ((command + " 2>/dev/null").c_str(), "r"))
    {
        char buffer[4096];
        while (const auto n = std::fread (buffer, 1, sizeof (buffer), pipe))
            text.append (buffer, n);
        ::pclose (pipe);
    }
    return text;
}
} // namespace ShellCommand
