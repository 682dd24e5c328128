#include "com_apartment.h"

#include <objbase.h>

namespace beamup::winhost {

// Every successful call, S_FALSE for "already initialised" included, needs its CoUninitialize.
ComApartment::ComApartment() : _initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
{
}

ComApartment::~ComApartment()
{
    if (_initialised)
        CoUninitialize();
}

} // namespace beamup::winhost
