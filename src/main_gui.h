#pragma once
// The seam between the executable and the window library.
//
// The executable links only what the command line needs. The windowed
// program (Qt Widgets and Gui and everything they pull in) lives in a shared
// library beside the executable, which the entry loads only when it opens a
// window; a command-line run therefore never maps those libraries. This header
// is the one both sides share: it must not include anything of Qt Gui.

#include <exception>

namespace quernly {

// Runs the windowed program: Qt's application object, the stored theme, the
// main window and the event loop (see main_gui.cpp). `argc` and `argv` are the
// process's arguments; Qt takes out the options it knows, and `argc` must stay
// valid until the function returns. Returns the status that ends the program;
// when an error ended the start-up, stores it in `error` and returns 1.
using WindowMain = int (*)(int* argc, char** argv, std::exception_ptr* error);

// The name under which the window library exports its WindowMain. The number
// changes whenever WindowMain's signature does, so a stale library is refused
// with a clear message instead of being called the wrong way.
inline constexpr char kWindowMainSymbol[] = "quernly_window_main_v1";

}  // namespace quernly
