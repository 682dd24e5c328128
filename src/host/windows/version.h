#pragma once

// The program's version as its Windows version resource carries it; plain defines, so the
// resource compiler reads them too.
#define BEAMUP_VERSION_TEXT "0.2.18+32"
#define BEAMUP_VERSION_NUMBERS 0, 2, 18, 32
#define BEAMUP_COMPANY "com.skelbrook"
#define BEAMUP_PRODUCT "Beamup"
#define BEAMUP_EXECUTABLE "Beamup.exe"
// The icon group of the program, which its window class shows.
#define BEAMUP_ICON_ID 101
