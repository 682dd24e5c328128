#include "graphics_adapter.h"

#include <dxgi.h>

namespace beamup::winhost {

namespace {

// Microsoft's Basic Render Driver.
constexpr UINT kMicrosoftVendor = 0x1414;
constexpr UINT kBasicRenderDriver = 0x8c;

} // namespace

std::optional<GraphicsAdapter> defaultGraphicsAdapter()
{
    IDXGIFactory1 *factory = nullptr;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void **>(&factory))))
        return std::nullopt;
    std::optional<GraphicsAdapter> found;
    IDXGIAdapter1 *adapter = nullptr;
    if (SUCCEEDED(factory->EnumAdapters1(0, &adapter))) {
        DXGI_ADAPTER_DESC1 description{};
        if (SUCCEEDED(adapter->GetDesc1(&description)))
            found = GraphicsAdapter{
                .description = description.Description,
                .software = isSoftwareAdapter(description.Flags, description.VendorId, description.DeviceId)};
        adapter->Release();
    }
    factory->Release();
    return found;
}

bool isSoftwareAdapter(UINT flags, UINT vendorId, UINT deviceId)
{
    return (flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0 || (vendorId == kMicrosoftVendor && deviceId == kBasicRenderDriver);
}

} // namespace beamup::winhost
