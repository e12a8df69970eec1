/*
 * Reads commands line by line from one stream and writes each answer to the other by calling the
 * port library's functions. The loop splits a line at its first blank and picks a branch by the
 * command word; tick and text put together the longer answers. Ports opened for QTOPEN live until
 * the loop ends, while a descriptor from EXCLOPEN stays open after it.
 */
#include "port_commands.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QSerialPort>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "port.h"

namespace {

// The slowest of the calls a window makes on one tick, in microseconds. A
// call the scheduler took the processor from (an involuntary context switch
// and no voluntary one: it did not block) measures the machine's load, not a
// wait on the device, and is left out.
std::string tick() {
    // Stays 0 when every call was left out.
    long slowest = 0;
    const auto timed = [&](auto call) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_THREAD, &before);
        // The clock runs inside the two getrusage readings, so a switch during the timed span
        // shows up in the counts, which cover this thread alone.
        const auto start = std::chrono::steady_clock::now();
        const auto result = call();
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        ::getrusage(RUSAGE_THREAD, &after);
        // With involuntary switches going from 4 to 5, a call is dropped if voluntary ones stay at
        // 7, but counted if they reach 8, since it then also blocked.
        if (after.ru_nivcsw == before.ru_nivcsw || after.ru_nvcsw != before.ru_nvcsw)
            slowest = std::max<long>(slowest, took);
        return result;
    };
    const int cts = timed(CTS), dcd = timed(DCD), dsr = timed(DSR), ri = timed(RI);
    const int state = timed(PORTSTATE);
    // Called for its time only; the result is dropped.
    timed(PORTSERIAL);
    for (const int line : {PORT_DTR, PORT_RTS, PORT_TXD}) timed([line] { return LEVEL(line); });
    return std::to_string(cts) + ' ' + std::to_string(dcd) + ' ' + std::to_string(dsr) + ' ' +
           std::to_string(ri) + ' ' + std::to_string(state) + ' ' + std::to_string(slowest);
}

std::string text() {
    char buffer[512];
    PORTTEXT(buffer, sizeof buffer);
    return buffer;
}

}  // namespace

int runPortCommands(std::istream& commands, std::ostream& answers) {
    std::vector<std::unique_ptr<QSerialPort>> heldByQt;
    std::string line;
    while (std::getline(commands, line)) {
        const auto blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        // Without a blank, find gives npos: the command is the whole line and the argument is
        // empty.
        const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (command == "OPENCOM") {
            // endl flushes, so a test waiting on a pipe gets the answer before it sends the next
            // command.
            answers << OPENCOM(argument.c_str()) << std::endl;
        } else if (command == "DTR" || command == "RTS" || command == "TXD") {
            const int level = std::stoi(argument);
            (command == "DTR" ? DTR : command == "RTS" ? RTS : TXD)(level);
            answers << "ok" << std::endl;
        } else if (command == "INPUTS") {
            const int cts = CTS(), dcd = DCD(), dsr = DSR(), ri = RI();
            answers << cts << ' ' << dcd << ' ' << dsr << ' ' << ri << std::endl;
        } else if (command == "TICK") {
            answers << tick() << std::endl;
        } else if (command == "STATE") {
            answers << PORTSTATE() << std::endl;
        } else if (command == "TEXT") {
            answers << text() << std::endl;
        } else if (command == "LEVELS") {
            answers << LEVEL(PORT_DTR) << ' ' << LEVEL(PORT_RTS) << ' ' << LEVEL(PORT_TXD)
                    << std::endl;
        } else if (command == "QTOPEN") {
            auto port = std::make_unique<QSerialPort>(QString::fromStdString(argument));
            answers << port->open(QIODevice::ReadWrite) << std::endl;
            // Moved out of the branch, as destroying the QSerialPort here would close the device.
            heldByQt.push_back(std::move(port));
        } else if (command == "EXCLOPEN") {
            // O_NONBLOCK keeps open from waiting for carrier, and O_NOCTTY keeps the device from
            // becoming the controlling terminal.
            const int fd = ::open(argument.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            answers << (fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0) << std::endl;
        } else {
            answers << "unknown command" << std::endl;
        }
    }
    return 0;
}
