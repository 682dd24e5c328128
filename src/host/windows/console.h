#pragma once

namespace beamup::winhost {

// Where the program's console output goes.
enum class Console {
    Attached, // the console of the program that started it (a command prompt)
    Created,  // a new console, because a debugger runs it and there was none to attach to
    None,     // nowhere: started from the desktop
};

// Attaches the program to its parent's console; failing that, under a debugger, opens a console
// of its own and points standard output and standard error at it.
Console attachConsole();

} // namespace beamup::winhost
