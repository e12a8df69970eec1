/*
 * Turns the program's arguments into one CommandLine value: an action, plus the text, device or
 * log file that goes with it. readCommandLine registers the options, parses, and then lets each
 * stage end the reading early. A parse error or an unusable choice of device gives Refuse, then
 * help, version and list are answered, and what remains is the window or the wiring check. The
 * order of these stages decides which option wins when several are given. Device and log file
 * names are handed on as the bytes typed, while messages stay QString. No port is opened here.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <optional>

namespace {

// Options QGuiApplication and QApplication take out of the command line
// themselves; the parser must know them so as not to refuse them.
constexpr const char* kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "name",          "title",   "visual",
    "dialogs",     "qmljsdebugger"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The two tables differ in whether an option takes the next argument. Were "platform" registered
// as a flag, "-platform offscreen" would leave "offscreen" as a positional argument, read as the
// DEVICE; a flag registered with a value would swallow the argument after it.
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
    // Starts at 1 to pass over the program's name. The first argument that decodes to value wins.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // Compares decoded text but returns the undecoded bytes: a file name on Linux is a byte
        // string, and one that is not valid in the locale's encoding would not survive the way to
        // QString and back.
        if (QString::fromLocal8Bit(argument) == value) return argument;
        const auto equals = argument.indexOf('=');
        // Only an argument with a leading dash is split, so a positional name containing "=" stays
        // whole. For "--port=/dev/ttyUSB0" the first "=" is at 6 and the value starts at 7; a
        // further "=" belongs to the value.
        if (argument.startsWith('-') && equals > 0 &&
            QString::fromLocal8Bit(argument.mid(equals + 1)) == value)
            return argument.mid(equals + 1);
    }
    return value.toLocal8Bit();
}

// The program's own options, known to the parser by these.
struct Options {
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption list;
    QCommandLineOption port;
    QCommandLineOption log;
    QCommandLineOption checkWiring;
};

// Tells parser the program's options and arguments, in the order --help
// lists them, and Qt's own.
Options addOptions(QCommandLineParser& parser) {
    // Qt's options have one dash and long names (-platform); with compacted
    // short options "-platform" would read as "-p latform".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QCoreApplication::translate(
        "CommandLine",
        "Switch DTR, RTS and TXD of a serial port by hand and watch CTS, DCD, DSR and RI.\n"
        "The port is COM1 at 9600 baud, 8N1; the device behind it is, first match wins:\n"
        "DEVICE or --port, the variable PORT_COM1, the port chosen in the window last\n"
        "time, /dev/ttyS0."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const Options options{
        help,
        version,
        QCommandLineOption(
            {QStringLiteral("l"), QStringLiteral("list")},
            QCoreApplication::translate(
                "CommandLine", "List the serial ports present now (opens none of them) and exit.")),
        QCommandLineOption({QStringLiteral("p"), QStringLiteral("port")},
                           QCoreApplication::translate(
                               "CommandLine", "Use device as COM1, as the DEVICE argument does."),
                           QStringLiteral("device")),
        QCommandLineOption(
            QStringLiteral("log"),
            QCoreApplication::translate("CommandLine",
                                        "Write every change of a line to file as CSV (time, "
                                        "seconds, line, level, how it was seen)."),
            QStringLiteral("file")),
        QCommandLineOption(
            QStringLiteral("check-wiring"),
            QCoreApplication::translate(
                "CommandLine",
                "Switch each output on alone, print which inputs follow and what that "
                "matches, and exit: 0 when an output reaches an input or an input is "
                "on, 1 when every input stays off, 2 on an error."))};
    // An option of the struct that is missing from this list stays unknown to the parser, which
    // then refuses it on the command line. Help and version are not in it because the parser added
    // them itself above.
    for (const QCommandLineOption& option :
         {options.list, options.port, options.log, options.checkWiring})
        parser.addOption(option);
    parser.addPositionalArgument(
        QStringLiteral("DEVICE"),
        QCoreApplication::translate(
            "CommandLine",
            "The serial device to use as COM1, for example /dev/ttyUSB0 or a "
            "/dev/serial/by-id/ name; \"loopback\" is a simulated loopback plug."),
        QStringLiteral("[DEVICE]"));
    addQtOptions(parser);
    return options;
}

CommandLine answer(CommandLine::Action action, const QString& text = QString()) {
    CommandLine result;
    result.action = action;
    result.text = text;
    return result;
}

// Why the devices named cannot be used, or nothing.
QString refusalOf(const QStringList& devices) {
    // Counts names, not different devices: "--port /dev/ttyS1 /dev/ttyUSB0" makes two and is
    // refused, and so is the same device given twice.
    if (devices.size() > 1)
        return QCoreApplication::translate("CommandLine", "one device at a time, not %1.")
            .arg(QStringLiteral("\"") + devices.join(QStringLiteral("\" and \"")) +
                 QStringLiteral("\""));
    // An empty name comes from "--port=" or from an argument of "". No device at all is no error
    // and passes through.
    if (devices.size() == 1 && devices.front().isEmpty())
        return QCoreApplication::translate("CommandLine", "the device name is empty.");
    return QString();
}

// --help, --version or --list, which are answered without a port.
std::optional<CommandLine> informationAsked(const QCommandLineParser& parser,
                                            const Options& options, char** argv) {
    if (parser.isSet(options.help) || parser.isSet(QStringLiteral("help-all"))) {
        // The help text names the program as it was started, which only an
        // application object knows; one without a display is enough.
        int appArgc = 1;
        // Declared after appArgc because QCoreApplication keeps a reference to the count, which
        // must outlive it. It is made only when no application object exists, as a process may
        // have just one, and it is gone again on return.
        std::optional<QCoreApplication> application;
        if (!QCoreApplication::instance()) application.emplace(appArgc, argv);
        return answer(CommandLine::Help, parser.helpText());
    }
    if (parser.isSet(options.version)) {
        const QString version = QCoreApplication::applicationVersion();
        return answer(CommandLine::Version, QCoreApplication::applicationName() + QLatin1Char(' ') +
                                                version + QLatin1Char('\n'));
    }
    if (parser.isSet(options.list)) return answer(CommandLine::List);
    return std::nullopt;
}

// The window or the wiring check, on the device named if any, with the log
// asked for.
CommandLine portActionAsked(const QCommandLineParser& parser, const Options& options,
                            const QStringList& devices, int argc, char** argv) {
    CommandLine result =
        answer(parser.isSet(options.checkWiring) ? CommandLine::CheckWiring : CommandLine::Run);
    // refusalOf has already turned away a second name, so the front is the only one. Without a
    // name, device keeps its default.
    if (!devices.isEmpty()) result.device = rawArgument(devices.front(), argc, argv);
    if (parser.isSet(options.log)) {
        // Checked only here, so an empty log name does not stop --help, --version or --list.
        if (parser.value(options.log).isEmpty())
            return answer(CommandLine::Refuse, QCoreApplication::translate(
                                                   "CommandLine", "the log file's name is empty."));
        result.logFile = rawArgument(parser.value(options.log), argc, argv);
    }
    return result;
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv) {
    // Name and version are set before anything is parsed, since the answer to --version is built
    // from them.
    QCoreApplication::setApplicationName(QStringLiteral("linetester"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LINETESTER_VERSION));
    QCommandLineParser parser;
    const Options options = addOptions(parser);

    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // parse() reports an error by its return value, where process() would print it and end the
    // program; that leaves the caller in charge of both.
    if (!parser.parse(arguments))
        return answer(
            CommandLine::Refuse,
            QCoreApplication::translate("CommandLine", "%1 Try --help.").arg(parser.errorText()));
    // Both ways of naming a device go into one list, the --port values first, so that they are
    // counted together.
    const QStringList devices = parser.values(options.port) + parser.positionalArguments();
    if (const QString refusal = refusalOf(devices); !refusal.isEmpty())
        return answer(CommandLine::Refuse, refusal);
    // Comes after the refusals: "--help" with two devices is refused, not answered.
    if (std::optional<CommandLine> information = informationAsked(parser, options, argv))
        return *information;
    return portActionAsked(parser, options, devices, argc, argv);
}
