#include "console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace beamup::winhost {

namespace {

// Points the C and C++ standard output and error at the new console. When a stream can't be
// reopened its descriptor becomes a copy of standard output's.
void reopenStandardStreams()
{
    FILE *ignored = nullptr;
    if (freopen_s(&ignored, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&ignored, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    // Writes made while there was no console left the C++ streams failed.
    for (std::ios *stream : {static_cast<std::ios *>(&std::cout), static_cast<std::ios *>(&std::cerr),
                             static_cast<std::ios *>(&std::clog)})
        stream->clear();
    for (std::wios *stream : {static_cast<std::wios *>(&std::wcout), static_cast<std::wios *>(&std::wcerr),
                              static_cast<std::wios *>(&std::wclog)})
        stream->clear();
}

} // namespace

Console attachConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS))
        return Console::Attached;
    if (!IsDebuggerPresent() || !AllocConsole())
        return Console::None;
    reopenStandardStreams();
    return Console::Created;
}

} // namespace beamup::winhost
