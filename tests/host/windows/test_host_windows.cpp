// The host's Windows steps as Windows runs them (here under Wine): the arguments in UTF-8, the
// title bar's theme from the user's registry, COM for the thread, the first window's size on
// displays of several DPIs, the graphics adapter the window draws on, and the icon, version and
// manifest the program carries.
// Run with the arguments: alpha "" "b c"
#include "platform/first_window.h"
#include "windows/arguments.h"
#include "windows/com_apartment.h"
#include "windows/graphics_adapter.h"
#include "windows/title_bar_theme.h"

#include <windows.h>

#include <dxgi.h>
#include <objbase.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace beamup;
using namespace beamup::winhost;

namespace {

int failures = 0;

void check(bool ok, const std::string &what)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

std::string shown(const std::vector<std::string> &list)
{
    std::string text = "[";
    for (const std::string &item : list)
        text += (text.size() > 1 ? ", \"" : "\"") + item + "\"";
    return text + "]";
}

// --- arguments ---

void arguments()
{
    // Lone and swapped surrogates, built from code units (a wide literal can't hold them).
    const std::wstring highAlone = std::wstring(L"Beamup.exe a") + wchar_t(0xD800) + L"b ok";
    const std::wstring lowAlone = std::wstring(L"Beamup.exe ") + wchar_t(0xDC00) + L" ok";
    const std::wstring swapped = std::wstring(L"Beamup.exe x") + wchar_t(0xDE00) + wchar_t(0xD83D) + L" ok";
    const struct {
        const char *name;
        std::wstring commandLine;
        std::vector<std::string> expected;
    } rows[] = {
        {"only the program", L"\"C:\\Program Files\\Beamup\\Beamup.exe\"", {}},
        {"in order", L"Beamup.exe --one two three", {"--one", "two", "three"}},
        {"quoted with a blank", L"Beamup.exe \"a b\" c", {"a b", "c"}},
        {"non-ASCII", L"Beamup.exe Z\u00fcrich \u6771\u4eac \U0001F600",
         {"Z\xC3\xBCrich", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xF0\x9F\x98\x80"}},
        {"empty", L"Beamup.exe \"\" x", {"", "x"}},
        {"lone high surrogate", highAlone, {"", "ok"}},
        {"lone low surrogate", lowAlone, {"", "ok"}},
        {"surrogates swapped", swapped, {"", "ok"}},
    };
    for (const auto &row : rows) {
        const std::vector<std::string> got = argumentsOf(row.commandLine.c_str());
        check(got == row.expected, std::string("arguments: ") + row.name + " gives " + shown(got));
    }
    // What this program was started with, through Wine's own command line.
    const std::vector<std::string> own = commandLineArguments();
    check(own == std::vector<std::string>{"alpha", "", "b c"}, "arguments: this program's own give " + shown(own));
}

// --- title bar ---

const wchar_t *const kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

struct SetterCall {
    HWND window;
    DWORD attribute;
    BOOL value;
    DWORD size;
};
std::vector<SetterCall> setterCalls;

HRESULT WINAPI recordingSetter(HWND window, DWORD attribute, LPCVOID value, DWORD size)
{
    setterCalls.push_back({window, attribute, size == sizeof(BOOL) ? *static_cast<const BOOL *>(value) : -1, size});
    return S_OK;
}

// How the user's setting is stored before a row runs.
enum class Stored { Number, Text, NoValue, NoKey };

void store(Stored how, DWORD number)
{
    const wchar_t *const name = L"AppsUseLightTheme";
    switch (how) {
    case Stored::Number:
        RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, name, REG_DWORD, &number, sizeof number);
        break;
    case Stored::Text:
        RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, name, REG_SZ, L"0", sizeof L"0");
        break;
    case Stored::NoValue:
        RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"ColorPrevalence", REG_DWORD, &number, sizeof number);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, name);
        break;
    case Stored::NoKey:
        RegDeleteTreeW(HKEY_CURRENT_USER, kPersonalize);
        break;
    }
}

void titleBar()
{
    const struct {
        const char *name;
        Stored how;
        DWORD number;
        std::optional<bool> dark;
    } rows[] = {
        {"0 is dark", Stored::Number, 0, true},
        {"1 is light", Stored::Number, 1, false},
        {"any other number is light", Stored::Number, 2, false},
        {"a text is not read", Stored::Text, 0, std::nullopt},
        {"missing value", Stored::NoValue, 0, std::nullopt},
        {"missing key", Stored::NoKey, 0, std::nullopt},
    };
    const HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
    for (const auto &row : rows) {
        store(row.how, row.number);
        const std::optional<bool> dark = darkTitleBarWanted();
        check(dark == row.dark, std::string("title bar: ") + row.name + ": wanted dark "
                                    + (dark ? (*dark ? "yes" : "no") : "unknown"));
        setterCalls.clear();
        const bool applied = applyTitleBarTheme(window, &recordingSetter);
        if (row.dark) {
            const bool set = applied && setterCalls.size() == 1 && setterCalls[0].window == window
                && setterCalls[0].attribute == 20 && setterCalls[0].size == sizeof(BOOL)
                && setterCalls[0].value == (*row.dark ? TRUE : FALSE);
            check(set, std::string("title bar: ") + row.name + ": the dark-mode attribute is set to match");
        } else {
            check(!applied && setterCalls.empty(), std::string("title bar: ") + row.name + ": nothing is changed");
        }
    }
    wchar_t colourSet[] = L"ImmersiveColorSet";
    wchar_t locale[] = L"intl";
    const struct {
        const char *name;
        UINT message;
        LPARAM lParam;
        bool change;
    } messages[] = {
        {"colourisation changed", WM_DWMCOLORIZATIONCOLORCHANGED, 0, true},
        {"apps' colour setting changed", WM_SETTINGCHANGE, reinterpret_cast<LPARAM>(colourSet), true},
        {"another setting changed", WM_SETTINGCHANGE, reinterpret_cast<LPARAM>(locale), false},
        {"a setting changed without a name", WM_SETTINGCHANGE, 0, false},
        {"a resize", WM_SIZE, 0, false},
    };
    for (const auto &row : messages)
        check(isColourSchemeChange(row.message, row.lParam) == row.change,
              std::string("title bar: ") + row.name + (row.change ? " applies the theme again" : " changes nothing"));
}

// --- COM ---

bool apartmentIs(APTTYPE wanted)
{
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == wanted;
}

void com()
{
    {
        const ComApartment apartment;
        check(apartment.initialised() && (apartmentIs(APTTYPE_MAINSTA) || apartmentIs(APTTYPE_STA)),
              "COM: a single-threaded apartment while it lives");
    }
    // Gone with it: the thread can take another kind of apartment.
    const HRESULT free = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    check(free == S_OK, "COM: released when it ends");
    {
        const ComApartment apartment;
        check(!apartment.initialised(), "COM: not taken over a thread that has another apartment");
    }
    check(apartmentIs(APTTYPE_MTA), "COM: the thread's other apartment is left as it was");
    if (SUCCEEDED(free))
        CoUninitialize();
}

// --- graphics adapter ---

void graphicsAdapter()
{
    const struct {
        const char *name;
        UINT flags, vendorId, deviceId;
        bool software;
    } rows[] = {
        {"a graphics card", 0, 0x10de, 0x2484, false},
        {"a card's remote flag only", DXGI_ADAPTER_FLAG_REMOTE, 0x8086, 0x3e92, false},
        {"flagged software", DXGI_ADAPTER_FLAG_SOFTWARE, 0x1234, 0x1, true},
        {"the Basic Render Driver", DXGI_ADAPTER_FLAG_SOFTWARE, 0x1414, 0x8c, true},
        {"the Basic Render Driver, unflagged", 0, 0x1414, 0x8c, true},
        {"another Microsoft adapter", 0, 0x1414, 0x2c1, false},
    };
    for (const auto &row : rows)
        check(isSoftwareAdapter(row.flags, row.vendorId, row.deviceId) == row.software,
              std::string("graphics adapter: ") + row.name + (row.software ? " draws in software" : " is hardware"));
    // Wine's own adapter, or none without a display: either way an answer, and a named adapter.
    const std::optional<GraphicsAdapter> adapter = defaultGraphicsAdapter();
    check(!adapter || !adapter->description.empty(), "graphics adapter: the default one has a name when there is one");
}

// --- first window ---

void firstWindow()
{
    const struct {
        double dpi;
        FirstWindow expected;
    } rows[] = {
        {96, {10, 10, 1280, 720}},
        {120, {12, 12, 1600, 900}},
        {144, {15, 15, 1920, 1080}},
        {168, {17, 17, 2240, 1260}},
        {192, {20, 20, 2560, 1440}},
    };
    for (const auto &row : rows) {
        const FirstWindow got = firstWindowAt(row.dpi);
        check(got == row.expected, "first window at " + std::to_string(static_cast<int>(row.dpi)) + " DPI: ("
                                       + std::to_string(got.x) + ", " + std::to_string(got.y) + ") "
                                       + std::to_string(got.width) + " x " + std::to_string(got.height));
    }
}

// --- resources ---

// The manifest as the loader read it into the process's activation context.
void manifest()
{
    wchar_t awareness[32] = {};
    SIZE_T written = 0;
    const bool read = QueryActCtxSettingsW(0, nullptr, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                           L"dpiAwareness", awareness, std::size(awareness), &written);
    check(read && std::wstring(awareness) == L"PerMonitorV2",
          "manifest: DPI awareness \"" + utf8Of(awareness) + "\" (per monitor, version 2)");

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    check(QueryActCtxW(0, nullptr, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, &written)
              && level.RunLevel == ACTCTX_RUN_LEVEL_AS_INVOKER && level.UiAccess == 0,
          "manifest: runs as its invoker, without UI access");

    // Laid out as Windows 10 gives it (MinGW's header predates the tested-version field).
    struct Element {
        GUID id;
        DWORD type;
        ULONGLONG maxVersionTested;
    };
    struct Compatibility {
        DWORD count;
        Element elements[4];
    } compatibility{};
    constexpr GUID kWindows10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    constexpr DWORD kOperatingSystem = 1;
    check(QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext, &compatibility,
                       sizeof compatibility, &written)
              && compatibility.count == 1 && IsEqualGUID(compatibility.elements[0].id, kWindows10)
              && compatibility.elements[0].type == kOperatingSystem,
          "manifest: supports Windows 10 and 11, and nothing else is listed");
}

std::wstring ownPath()
{
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

void version()
{
    const std::wstring path = ownPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data())) {
        check(false, "version: the program carries a version resource");
        return;
    }
    const struct {
        const wchar_t *name;
        const wchar_t *expected;
    } strings[] = {
        {L"FileDescription", L"Beamup"},  {L"ProductName", L"Beamup"},         {L"InternalName", L"Beamup"},
        {L"OriginalFilename", L"Beamup.exe"}, {L"CompanyName", L"com.skelbrook"}, {L"FileVersion", L"0.2.18+32"},
        {L"ProductVersion", L"0.2.18+32"},
    };
    for (const auto &row : strings) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904E4\\") + row.name;
        void *value = nullptr;
        UINT length = 0;
        const bool found = VerQueryValueW(info.data(), key.c_str(), &value, &length) && value;
        const std::wstring text = found ? std::wstring(static_cast<const wchar_t *>(value)) : L"";
        check(text == row.expected, "version: " + utf8Of(row.name) + " is \"" + utf8Of(text.c_str()) + "\"");
    }
    void *fixed = nullptr;
    UINT length = 0;
    const auto *numbers = VerQueryValueW(info.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO)
        ? static_cast<const VS_FIXEDFILEINFO *>(fixed)
        : nullptr;
    check(numbers && numbers->dwFileVersionMS == MAKELONG(2, 0) && numbers->dwFileVersionLS == MAKELONG(32, 18)
              && numbers->dwProductVersionMS == MAKELONG(2, 0) && numbers->dwProductVersionLS == MAKELONG(32, 18),
          "version: the numbers are 0.2.18.32");
    check(numbers && numbers->dwFileType == VFT_APP, "version: the file is an application");
    void *translation = nullptr;
    check(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &translation, &length) && length >= 4
              && static_cast<const WORD *>(translation)[0] == 0x0409 && static_cast<const WORD *>(translation)[1] == 1252,
          "version: US English, code page 1252");
}

#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
struct IconGroup {
    WORD reserved;
    WORD type;
    WORD count;
    IconGroupEntry entries[1];
};
#pragma pack(pop)

void icon()
{
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    const auto *group = found ? static_cast<const IconGroup *>(LockResource(LoadResource(nullptr, found))) : nullptr;
    if (!group) {
        check(false, "icon: the program carries icon group 101");
        return;
    }
    const int sizes[] = {16, 32, 48, 64, 128, 256};
    bool sized = group->type == 1 && group->count == 6;
    for (int i = 0; sized && i < 6; ++i) {
        const IconGroupEntry &entry = group->entries[i];
        const int width = entry.width == 0 ? 256 : entry.width;
        const int height = entry.height == 0 ? 256 : entry.height;
        sized = width == sizes[i] && height == sizes[i] && entry.bitCount == 32;
    }
    check(sized, "icon: group 101 holds 16, 32, 48, 64, 128 and 256 pixels in 32-bit colour");
    for (const int size : sizes) {
        const auto icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ICONINFO parts{};
        BITMAP bitmap{};
        const bool drawn = icon && GetIconInfo(icon, &parts) && GetObjectW(parts.hbmColor, sizeof bitmap, &bitmap)
            && bitmap.bmWidth == size && bitmap.bmHeight == size;
        check(drawn, "icon: the " + std::to_string(size) + "-pixel image loads at its size");
        if (parts.hbmColor)
            DeleteObject(parts.hbmColor);
        if (parts.hbmMask)
            DeleteObject(parts.hbmMask);
        if (icon)
            DestroyIcon(icon);
    }
}

} // namespace

int main()
{
    arguments();
    titleBar();
    com();
    firstWindow();
    graphicsAdapter();
    manifest();
    version();
    icon();
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
