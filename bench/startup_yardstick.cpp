// The start-up yardstick: a program that links just what the command line
// needs (Qt Core, libzip, pugixml, the C++ library), touches each of them once
// so none is left out by the linker, and prints one line. bench/startup.sh
// compares the start-up of `Quernly --version` with it.

#include <QtGlobal>
#include <pugixml.hpp>
#include <zip.h>

#include <iostream>

int main() {
  pugi::xml_document doc;
  const bool parsed = doc.load_string("<v/>");
  std::cout << "yardstick: Qt " << qVersion() << ", libzip " << zip_libzip_version() << ", pugixml " << PUGIXML_VERSION
            << '\n';
  return parsed ? 0 : 1;
}
