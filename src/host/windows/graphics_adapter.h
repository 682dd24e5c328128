#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace beamup::winhost {

// The graphics adapter Direct3D draws the program's window on by default: the first one DXGI
// lists. Windows without a graphics driver lists only Microsoft's Basic Render Driver (WARP), a
// rasteriser on the CPU.
struct GraphicsAdapter {
    std::wstring description;
    bool software = false; // drawn by the CPU
};

// The adapter, or none when DXGI lists no such adapter.
[[nodiscard]] std::optional<GraphicsAdapter> defaultGraphicsAdapter();

// Whether an adapter of DXGI's description draws with the CPU: DXGI flags it as software, or it
// is the Basic Render Driver by its vendor and device numbers.
[[nodiscard]] bool isSoftwareAdapter(UINT flags, UINT vendorId, UINT deviceId);

} // namespace beamup::winhost
