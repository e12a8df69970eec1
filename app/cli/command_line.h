#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

// What the command line asks for. The device is kept as the bytes the user
// typed, so a path that is not valid UTF-8 reaches the port unchanged.
struct CommandLine {
    enum Action {
        Run,          // open the window, on device if one was named
        Help,         // print text to standard output and exit 0
        Version,      // print text to standard output and exit 0
        List,         // list the serial ports and exit 0
        CheckWiring,  // check the wiring of device's port, print it and exit
        RunSequence,  // run sequence on device's port, print what it did and exit
        Measure,      // measure the pulses of the inputs in measure, print and exit
        Refuse,       // print text (one line) to standard error and exit 2
    };
    Action action = Run;
    QByteArray device;
    QByteArray logFile;  // --log: the change log's file, empty for none
    QByteArray vcdFile;  // --vcd: the VCD file of the lines, empty for none
    // --measure LINE[,LINE...]: the inputs (PORT_CTS to PORT_RI), how many
    // pulses each must show (--count), how long to wait for them at most in
    // milliseconds (--timeout, -1: until a signal), and --json.
    struct Pulses {
        QList<std::int32_t> lines;
        int count = 10;
        qint64 timeoutMs = -1;
        bool json = false;
    } pulses;
    QString text;
    QString sequence;   // --run: a preset's name or the steps
    bool json = false;  // --json: --run's steps as JSON objects
};

// Reads the command line before any Qt application object exists, so that
// --help, --version, --list and a mistake never touch a display or a port.
// Qt's own options (-platform, -display, -style, ...) are accepted and left
// for QApplication.
CommandLine readCommandLine(int argc, char** argv);

// The exit status for a command line the program refuses.
constexpr int kBadCommandLine = 2;
