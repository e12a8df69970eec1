// Drives the real libport.so from a test, one command per line on standard
// input, one answer per line on standard output, so that a test can run the
// library in a process of its own (the library holds one port per process)
// and pull a device out under it between two calls:
//   OPENCOM <text>   -> OPENCOM's result
//   DTR|RTS|TXD <n>  -> "ok"
//   INPUTS           -> "<CTS> <DCD> <DSR> <RI>", each call's result
//   QTOPEN <path>    -> 1/0: opens path with plain Qt SerialPort, as another
//                       Qt program would, and keeps it open
//   EXCLOPEN <path>  -> 1/0: opens path and sets TIOCEXCL, as terminal
//                       programs do, and keeps it open
// End of input ends the process with exit 0.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QSerialPort>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "port.h"

int main() {
    std::vector<std::unique_ptr<QSerialPort>> heldByQt;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (command == "OPENCOM") {
            std::cout << OPENCOM(argument.c_str()) << std::endl;
        } else if (command == "DTR" || command == "RTS" || command == "TXD") {
            const int level = std::stoi(argument);
            (command == "DTR" ? DTR : command == "RTS" ? RTS : TXD)(level);
            std::cout << "ok" << std::endl;
        } else if (command == "INPUTS") {
            const int cts = CTS(), dcd = DCD(), dsr = DSR(), ri = RI();
            std::cout << cts << ' ' << dcd << ' ' << dsr << ' ' << ri << std::endl;
        } else if (command == "QTOPEN") {
            auto port = std::make_unique<QSerialPort>(QString::fromStdString(argument));
            std::cout << port->open(QIODevice::ReadWrite) << std::endl;
            heldByQt.push_back(std::move(port));
        } else if (command == "EXCLOPEN") {
            const int fd = ::open(argument.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            std::cout << (fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0) << std::endl;
        } else {
            std::cout << "unknown command" << std::endl;
        }
    }
    return 0;
}
