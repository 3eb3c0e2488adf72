#pragma once
// Resolving resource files (theme style sheets) against the folders the
// program runs from.

#include <QString>

namespace quernly {

// True in the packaged build (CMake option QUERNLY_PACKAGED): the program
// then looks for its resources beside its executable. Fixed for the run.
bool is_packaged_build();

// The folder that holds the running executable.
QString executable_dir();

// Turns a resource path written relative to the program's layout
// ("themes/dark/theme.qss") into a path to open, which may not exist.
//
// Packaged build: the executable's folder joined with the path, or, when that
// does not exist but it does with every "src/" taken out of the path, that
// second candidate; when neither exists, the first. Development run: the
// absolute working folder of the moment joined with the path, untested.
// An absolute `relative_path` comes back unchanged from every join.
QString resource_path(const QString& relative_path);

}  // namespace quernly
