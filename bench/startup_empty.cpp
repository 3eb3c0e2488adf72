// The floor of bench/startup.sh: a C++ program that links nothing but the C++
// library and prints one line.

#include <iostream>

int main() {
  std::cout << "empty\n";
  return 0;
}
