#pragma once

#include <string>
#include <vector>

namespace beamup::winhost {

// The program's command-line arguments after the program's own path, each converted from UTF-16
// to UTF-8. An empty argument, or one that is not valid UTF-16, becomes an empty string; when the
// command line can't be split the list is empty.
[[nodiscard]] std::vector<std::string> commandLineArguments();

// The same for the command line `commandLine` (its first element is the program).
[[nodiscard]] std::vector<std::string> argumentsOf(const wchar_t *commandLine);

// One UTF-16 text in UTF-8; empty when it is empty or not valid UTF-16.
[[nodiscard]] std::string utf8Of(const wchar_t *text);

} // namespace beamup::winhost
