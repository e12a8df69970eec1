#include "port_commands.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QSerialPort>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "port.h"

int runPortCommands(std::istream& commands, std::ostream& answers) {
    std::vector<std::unique_ptr<QSerialPort>> heldByQt;
    std::string line;
    while (std::getline(commands, line)) {
        const auto blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (command == "OPENCOM") {
            answers << OPENCOM(argument.c_str()) << std::endl;
        } else if (command == "DTR" || command == "RTS" || command == "TXD") {
            const int level = std::stoi(argument);
            (command == "DTR" ? DTR : command == "RTS" ? RTS : TXD)(level);
            answers << "ok" << std::endl;
        } else if (command == "INPUTS") {
            const int cts = CTS(), dcd = DCD(), dsr = DSR(), ri = RI();
            answers << cts << ' ' << dcd << ' ' << dsr << ' ' << ri << std::endl;
        } else if (command == "QTOPEN") {
            auto port = std::make_unique<QSerialPort>(QString::fromStdString(argument));
            answers << port->open(QIODevice::ReadWrite) << std::endl;
            heldByQt.push_back(std::move(port));
        } else if (command == "EXCLOPEN") {
            const int fd = ::open(argument.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            answers << (fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0) << std::endl;
        } else {
            answers << "unknown command" << std::endl;
        }
    }
    return 0;
}
