#include "title_bar_theme.h"

#include <dwmapi.h>

#include <cwchar>

namespace beamup::winhost {

namespace {

// Immersive dark mode; older SDK headers don't name it.
constexpr DWORD kDarkModeAttribute = 20;
constexpr const wchar_t *kPersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t *kLightThemeValue = L"AppsUseLightTheme";
constexpr const wchar_t *kColourSetChange = L"ImmersiveColorSet";

} // namespace

std::optional<bool> darkTitleBarWanted()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, RRF_RT_REG_DWORD, nullptr, &value, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return value == 0;
}

bool applyTitleBarTheme(HWND window, WindowAttributeSetter setAttribute)
{
    const std::optional<bool> dark = darkTitleBarWanted();
    if (!dark)
        return false;
    const BOOL attribute = *dark ? TRUE : FALSE;
    const WindowAttributeSetter set = setAttribute ? setAttribute : &DwmSetWindowAttribute;
    return SUCCEEDED(set(window, kDarkModeAttribute, &attribute, sizeof attribute));
}

bool isColourSchemeChange(UINT message, LPARAM lParam)
{
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED)
        return true;
    // Switching apps between light and dark announces itself as this setting.
    const auto *setting = reinterpret_cast<const wchar_t *>(lParam);
    return message == WM_SETTINGCHANGE && setting && std::wcscmp(setting, kColourSetChange) == 0;
}

} // namespace beamup::winhost
