#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Options QGuiApplication and QApplication take out of the command line
// themselves; the parser must know them so as not to refuse them.
constexpr const char* kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "name",          "title",   "visual",
    "dialogs",     "qmljsdebugger"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

void addQtOptions(QCommandLineParser& parser) {
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The bytes of the argument the parser read as value: the argument itself or
// what follows its "=".
QByteArray rawArgument(const QString& value, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (QString::fromLocal8Bit(argument) == value) return argument;
        const auto equals = argument.indexOf('=');
        if (argument.startsWith('-') && equals > 0 &&
            QString::fromLocal8Bit(argument.mid(equals + 1)) == value)
            return argument.mid(equals + 1);
    }
    return value.toLocal8Bit();
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("linetester"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LINETESTER_VERSION));
    QCommandLineParser parser;
    // Qt's options have one dash and long names (-platform); with compacted
    // short options "-platform" would read as "-p latform".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Switch DTR, RTS and TXD of a serial port by hand and watch CTS, DCD, DSR and RI.\n"
        "The port is COM1 at 9600 baud, 8N1; the device behind it is, first match wins:\n"
        "DEVICE or --port, the variable PORT_COM1, the port chosen in the window last\n"
        "time, /dev/ttyS0."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption listOption(
        {QStringLiteral("l"), QStringLiteral("list")},
        QStringLiteral("List the serial ports present now (opens none of them) and exit."));
    const QCommandLineOption portOption(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("Use device as COM1, as the DEVICE argument does."),
        QStringLiteral("device"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Write every change of a line to file as CSV (time, seconds, line, level, "
                       "how it was seen)."),
        QStringLiteral("file"));
    const QCommandLineOption checkWiringOption(
        QStringLiteral("check-wiring"),
        QStringLiteral("Switch each output on alone, print which inputs follow and what that "
                       "matches, and exit: 0 when an output reaches an input or an input is on, "
                       "1 when every input stays off, 2 on an error."));
    parser.addOption(listOption);
    parser.addOption(portOption);
    parser.addOption(logOption);
    parser.addOption(checkWiringOption);
    parser.addPositionalArgument(
        QStringLiteral("DEVICE"),
        QStringLiteral("The serial device to use as COM1, for example /dev/ttyUSB0 or a "
                       "/dev/serial/by-id/ name; \"loopback\" is a simulated loopback plug."),
        QStringLiteral("[DEVICE]"));
    addQtOptions(parser);

    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

    CommandLine result;
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Refuse;
        result.text = parser.errorText() + QStringLiteral(" Try --help.");
        return result;
    }
    const QStringList devices = parser.values(portOption) + parser.positionalArguments();
    if (devices.size() > 1) {
        result.action = CommandLine::Refuse;
        result.text = QStringLiteral("one device at a time, not %1.")
                          .arg(QStringLiteral("\"") + devices.join(QStringLiteral("\" and \"")) +
                               QStringLiteral("\""));
        return result;
    }
    if (devices.size() == 1 && devices.front().isEmpty()) {
        result.action = CommandLine::Refuse;
        result.text = QStringLiteral("the device name is empty.");
        return result;
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        // The help text names the program as it was started, which only an
        // application object knows; one without a display is enough.
        int appArgc = 1;
        QCoreApplication application(appArgc, argv);
        result.action = CommandLine::Help;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.action = CommandLine::Version;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ') +
                      QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(listOption)) {
        result.action = CommandLine::List;
        return result;
    }
    if (!devices.isEmpty()) result.device = rawArgument(devices.front(), argc, argv);
    if (parser.isSet(logOption)) {
        if (parser.value(logOption).isEmpty()) {
            result.action = CommandLine::Refuse;
            result.text = QStringLiteral("the log file's name is empty.");
            return result;
        }
        result.logFile = rawArgument(parser.value(logOption), argc, argv);
    }
    if (parser.isSet(checkWiringOption)) result.action = CommandLine::CheckWiring;
    return result;
}
