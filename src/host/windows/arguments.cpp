#include "arguments.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <memory>

namespace beamup::winhost {

std::string utf8Of(const wchar_t *text)
{
    const auto length = static_cast<int>(std::wcslen(text));
    if (length == 0)
        return {};
    // A lone surrogate makes both calls fail instead of being replaced.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, result.data(), size, nullptr, nullptr) != size)
        return {};
    return result;
}

std::vector<std::string> argumentsOf(const wchar_t *commandLine)
{
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> split(CommandLineToArgvW(commandLine, &count), &LocalFree);
    std::vector<std::string> result;
    if (!split)
        return result;
    for (int i = 1; i < count; ++i)
        result.push_back(utf8Of(split.get()[i]));
    return result;
}

std::vector<std::string> commandLineArguments()
{
    return argumentsOf(GetCommandLineW());
}

} // namespace beamup::winhost
