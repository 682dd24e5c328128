#pragma once

#include <windows.h>

#include <optional>

namespace beamup::winhost {

// The window's title bar follows the user's Windows colour setting for apps: dark when apps use
// the dark theme, light otherwise, and again whenever the setting changes.

// Sets a window's desktop-window-manager attribute (DwmSetWindowAttribute's shape).
using WindowAttributeSetter = HRESULT(WINAPI *)(HWND, DWORD, LPCVOID, DWORD);

// Whether the title bar should be dark: the user's "AppsUseLightTheme" is 0. None when it can't
// be read as a number.
[[nodiscard]] std::optional<bool> darkTitleBarWanted();

// Sets the window's dark-mode attribute from `darkTitleBarWanted`; changes nothing when that
// gives none. True when the attribute was set.
bool applyTitleBarTheme(HWND window, WindowAttributeSetter setAttribute = nullptr);

// Whether a top-level window's message says the colour setting may have changed.
[[nodiscard]] bool isColourSchemeChange(UINT message, LPARAM lParam);

} // namespace beamup::winhost
