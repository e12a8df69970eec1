// The port library in a process of its own, driven from standard input; see
// port_commands.h for the commands.
#include <iostream>

#include "port_commands.h"

int main() { return runPortCommands(std::cin, std::cout); }
