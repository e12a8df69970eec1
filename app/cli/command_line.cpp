#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

#include "lines.h"
#include "printable.h"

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

// The arguments as the parser reads them, and the bytes behind the values it
// gives back. Every argument that can only be a value (one not starting with
// '-', everything after "--", what follows the '=' of "--log=FILE") reaches
// the parser as a token of its own, "\x01" and the argument's index, and the
// value is taken back from argv by that index: never by decoding and
// comparing text, where two arguments that are not valid UTF-8 decode alike
// ("/tmp/x\xfe" and "/tmp/x\xff" both end in U+FFFD). Option names are
// text. A value that starts with '-' ("--log -x") reaches the parser as text
// and is taken back only where its text encodes to exactly the bytes given.
class RawArguments {
public:
    RawArguments(int argc, char** argv) {
        bool onlyValues = false;
        for (int i = 0; i < argc; ++i) {
            const QByteArray argument(argv[i]);
            const auto equals = argument.indexOf('=');
            if (i == 0 || (!onlyValues && argument == "--")) {
                parsed_ << QString::fromLocal8Bit(argument);
                onlyValues = i > 0;
            } else if (onlyValues || !argument.startsWith('-') || argument == "-") {
                parsed_ << token(argument);
            } else if (equals > 0) {
                parsed_ << QString::fromLocal8Bit(argument.left(equals + 1)) +
                               token(argument.mid(equals + 1));
            } else {
                parsed_ << QString::fromLocal8Bit(argument);
                dashed_ << argument;
            }
        }
    }
    const QStringList& parsed() const { return parsed_; }
    // The bytes behind a value the parser gave back; nothing where a value
    // starting with '-' was not valid text.
    std::optional<QByteArray> bytesOf(const QString& value) const {
        if (value.startsWith(QChar(kMark))) return values_.value(value.mid(1).toInt());
        const QByteArray bytes = value.toLocal8Bit();
        if (dashed_.contains(bytes)) return bytes;
        return std::nullopt;
    }

private:
    static constexpr char16_t kMark = 0x01;
    QString token(const QByteArray& value) {
        values_ << value;
        return QChar(kMark) + QString::number(values_.size() - 1);
    }
    QStringList parsed_;
    QList<QByteArray> values_;
    QList<QByteArray> dashed_;
};

// The program's own options, known to the parser by these.
struct Options {
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption list;
    QCommandLineOption port;
    QCommandLineOption log;
    QCommandLineOption vcd;
    QCommandLineOption checkWiring;
    QCommandLineOption run;
    QCommandLineOption measure;
    QCommandLineOption count;
    QCommandLineOption timeout;
    QCommandLineOption json;
};

// One of the program's own options: its names, its help text and the name
// of its value, if it takes one.
QCommandLineOption programOption(const QStringList& names, const char* help,
                                 const char* valueName = nullptr) {
    return QCommandLineOption(names, QCoreApplication::translate("CommandLine", help),
                              valueName ? QString::fromLatin1(valueName) : QString());
}

// The program's own options, in the order --help lists them.
Options programOptions(const QCommandLineOption& help, const QCommandLineOption& version) {
    return Options{
        help,
        version,
        programOption(
            {QStringLiteral("l"), QStringLiteral("list")},
            QT_TRANSLATE_NOOP("CommandLine",
                              "List the serial ports present now (opens none of them) and exit.")),
        programOption(
            {QStringLiteral("p"), QStringLiteral("port")},
            QT_TRANSLATE_NOOP("CommandLine", "Use device as COM1, as the DEVICE argument does."),
            "device"),
        programOption({QStringLiteral("log")},
                      QT_TRANSLATE_NOOP("CommandLine",
                                        "Write every change of a line to file as CSV (time, "
                                        "seconds, line, level, how it was seen)."),
                      "file"),
        programOption({QStringLiteral("vcd")},
                      QT_TRANSLATE_NOOP("CommandLine",
                                        "Write the seven lines over time to file as a Value "
                                        "Change Dump, for PulseView, sigrok-cli and GTKWave."),
                      "file"),
        programOption({QStringLiteral("check-wiring")},
                      QT_TRANSLATE_NOOP(
                          "CommandLine",
                          "Switch each output on alone, print which inputs follow and what that "
                          "matches, and exit: 0 when an output reaches an input or an input is "
                          "on, 1 when every input stays off, 2 on an error.")),
        programOption(
            {QStringLiteral("run")},
            QT_TRANSLATE_NOOP(
                "CommandLine",
                "Run a sequence of timed switches and exit, printing each step's planned and "
                "measured time: steps as esptool writes them (D0|R1|W0.1|D1|R0|W0.05|D0), or "
                "one of esptool-classic, esptool-tight, esptool-hard, arduino, console-break. "
                "0 when every step reached its line, 1 when a wait or a switch failed, 2 on an "
                "error."),
            "sequence"),
        programOption(
            {QStringLiteral("measure")},
            QT_TRANSLATE_NOOP(
                "CommandLine",
                "Wait for pulses on the inputs named (CTS, DCD, DSR, RI, separated by commas), "
                "print each one's pulses, width and period (min, mean, max, standard "
                "deviation) and the edges missed between readings, and exit: 0 when each "
                "showed the pulses asked for, 1 when not before the timeout or a signal, 2 on "
                "an error."),
            "lines"),
        programOption({QStringLiteral("count")},
                      QT_TRANSLATE_NOOP("CommandLine",
                                        "With --measure: the pulses to wait for on each line "
                                        "(10 unless given)."),
                      "n"),
        programOption(
            {QStringLiteral("timeout")},
            QT_TRANSLATE_NOOP("CommandLine",
                              "With --measure: wait at most this long, as 500ms, 10s or 2m "
                              "(a bare number is seconds); without it, until a signal."),
            "duration"),
        programOption({QStringLiteral("json")},
                      QT_TRANSLATE_NOOP("CommandLine",
                                        "With --run: one JSON object per step instead; with "
                                        "--measure: the figures as JSON."))};
}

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
    const Options options = programOptions(help, version);
    for (const QCommandLineOption& option :
         {options.list, options.port, options.log, options.vcd, options.checkWiring, options.run,
          options.measure, options.count, options.timeout, options.json})
        parser.addOption(option);
    parser.addPositionalArgument(
        QStringLiteral("DEVICE"),
        QCoreApplication::translate(
            "CommandLine",
            "The serial device to use as COM1, for example /dev/ttyUSB0 or a "
            "/dev/serial/by-id/ name; \"loopback\" is a simulated loopback plug, "
            "rfc2217://HOST:PORT a serial port served over the network."),
        QStringLiteral("[DEVICE]"));
    addQtOptions(parser);
    return options;
}

CommandLine answer(CommandLine::Action action, const QString& text = QString()) {
    CommandLine result;
    result.action = action;
    // A refusal quotes what was typed: one line, no escape sequence of it
    // reaches the terminal.
    result.text = action == CommandLine::Refuse
                      ? QString::fromStdString(port::printable(text.toStdString(), 400))
                      : text;
    return result;
}

// An argument as a refusal may quote it.
QString shown(const QByteArray& bytes) {
    return QString::fromStdString(port::printable(bytes.toStdString(), 100));
}

// Why the devices named cannot be used, or nothing.
QString refusalOf(const QList<QByteArray>& devices) {
    if (devices.size() > 1) {
        QStringList names;
        for (const QByteArray& device : devices) names << shown(device);
        return QCoreApplication::translate("CommandLine", "one device at a time, not %1.")
            .arg(QStringLiteral("\"") + names.join(QStringLiteral("\" and \"")) +
                 QStringLiteral("\""));
    }
    if (devices.size() == 1 && devices.front().isEmpty())
        return QCoreApplication::translate("CommandLine", "the device name is empty.");
    return QString();
}

// --list lists and exits: a device or any other action beside it would
// be ignored, so they are refused rather than taken silently.
std::optional<CommandLine> listRefusal(const QCommandLineParser& parser, const Options& options,
                                       const QList<QByteArray>& devices) {
    if (!devices.isEmpty())
        return answer(
            CommandLine::Refuse,
            QCoreApplication::translate(
                "CommandLine", "--list takes no device, not \"%1\". Usage: linetester --list")
                .arg(shown(devices.front())));
    for (const auto& [option, usage] :
         {std::pair{&options.checkWiring, QStringLiteral("--check-wiring [DEVICE]")},
          std::pair{&options.log, QStringLiteral("--log FILE [DEVICE]")},
          std::pair{&options.run, QStringLiteral("--run SEQUENCE [DEVICE]")},
          std::pair{&options.measure, QStringLiteral("--measure LINE[,LINE...] [DEVICE]")},
          std::pair{&options.vcd, QStringLiteral("--vcd FILE [DEVICE]")}})
        if (parser.isSet(*option))
            return answer(CommandLine::Refuse,
                          QCoreApplication::translate(
                              "CommandLine",
                              "--list and --%1 cannot go together. Usage: linetester --list, or "
                              "linetester %2")
                              .arg(option->names().constLast(), usage));
    return std::nullopt;
}

// --help, --version or --list, which are answered without a port.
std::optional<CommandLine> informationAsked(const QCommandLineParser& parser,
                                            const Options& options,
                                            const QList<QByteArray>& devices, char** argv) {
    if (parser.isSet(options.help) || parser.isSet(QStringLiteral("help-all"))) {
        // The help text names the program as it was started, which only an
        // application object knows; one without a display is enough.
        int appArgc = 1;
        std::optional<QCoreApplication> application;
        if (!QCoreApplication::instance()) application.emplace(appArgc, argv);
        return answer(CommandLine::Help, parser.helpText());
    }
    if (parser.isSet(options.version)) {
        const QString version = QCoreApplication::applicationVersion();
        return answer(CommandLine::Version, QCoreApplication::applicationName() + QLatin1Char(' ') +
                                                version + QLatin1Char('\n'));
    }
    if (parser.isSet(options.list))
        return listRefusal(parser, options, devices).value_or(answer(CommandLine::List));
    return std::nullopt;
}

// The inputs --measure names ("CTS,dcd"), in port.h's numbers; nothing for a
// name that is no input.
std::optional<QList<std::int32_t>> inputsNamed(const QString& names) {
    QList<std::int32_t> lines;
    for (const QString& name : names.split(QLatin1Char(','))) {
        const auto input =
            std::find_if(port::kInputs.begin(), port::kInputs.end(), [&](port::Line line) {
                return name.trimmed().compare(
                           QLatin1String(port::nameOf(line).data(), port::nameOf(line).size()),
                           Qt::CaseInsensitive) == 0;
            });
        if (input == port::kInputs.end()) return std::nullopt;
        if (!lines.contains(port::numberOf(*input))) lines << port::numberOf(*input);
    }
    return lines;
}

// "500ms", "10s", "1.5s", "2m", "3" (seconds) in milliseconds; nothing for
// any other text.
std::optional<qint64> durationOf(const QString& text) {
    static const QRegularExpression kDuration(QStringLiteral("^(\\d+(?:\\.\\d+)?)(ms|s|m)?$"));
    const QRegularExpressionMatch match = kDuration.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    const double ms = unit == QLatin1String("ms")  ? value
                      : unit == QLatin1String("m") ? value * 60'000
                                                   : value * 1000;
    if (ms > 1e12) return std::nullopt;
    return static_cast<qint64>(ms);
}

// What --measure and its options ask for, into result; the refusal, or
// nothing.
QString measureAsked(const QCommandLineParser& parser, const Options& options,
                     const RawArguments& raw, CommandLine& result) {
    // The values as typed: the parser has only their tokens.
    const auto valueOf = [&](const QCommandLineOption& option) {
        const std::optional<QByteArray> bytes = raw.bytesOf(parser.value(option));
        return bytes ? QString::fromLocal8Bit(*bytes) : parser.value(option);
    };
    const auto say = [](const char* text) {
        return QCoreApplication::translate("CommandLine", text);
    };
    if (!parser.isSet(options.measure)) {
        for (const QCommandLineOption& option : {options.count, options.timeout})
            if (parser.isSet(option))
                return say(QT_TRANSLATE_NOOP("CommandLine", "--%1 goes with --measure."))
                    .arg(option.names().front());
        if (parser.isSet(options.json) && !parser.isSet(options.run))
            return say(QT_TRANSLATE_NOOP("CommandLine", "--json goes with --run or --measure."));
        return QString();
    }
    for (const auto& [option, usage] :
         {std::pair{&options.checkWiring, QStringLiteral("--check-wiring [DEVICE]")},
          std::pair{&options.run, QStringLiteral("--run SEQUENCE [DEVICE]")}})
        if (parser.isSet(*option))
            return say(QT_TRANSLATE_NOOP("CommandLine",
                                         "--measure and --%1 cannot go together. Usage: "
                                         "linetester --measure LINE[,LINE...] [DEVICE], or "
                                         "linetester %2"))
                .arg(option->names().constLast(), usage);
    const std::optional<QList<std::int32_t>> lines = inputsNamed(valueOf(options.measure));
    if (!lines)
        return say(QT_TRANSLATE_NOOP("CommandLine",
                                     "--measure takes the inputs CTS, DCD, DSR and RI, separated "
                                     "by commas, not %1."))
            .arg(valueOf(options.measure));
    result.action = CommandLine::Measure;
    result.pulses.lines = *lines;
    if (parser.isSet(options.count)) {
        bool number = false;
        result.pulses.count = valueOf(options.count).toInt(&number);
        if (!number || result.pulses.count < 1)
            return say(QT_TRANSLATE_NOOP("CommandLine",
                                         "--count takes a whole number of pulses from 1, not %1."))
                .arg(valueOf(options.count));
    }
    if (parser.isSet(options.timeout)) {
        const std::optional<qint64> ms = durationOf(valueOf(options.timeout));
        if (!ms)
            return say(QT_TRANSLATE_NOOP(
                           "CommandLine",
                           "--timeout takes a duration such as 500ms, 10s or 2m, not %1."))
                .arg(valueOf(options.timeout));
        result.pulses.timeoutMs = *ms;
    }
    result.pulses.json = parser.isSet(options.json);
    return QString();
}

// The window, the wiring check or the pulse meter, on the device named if
// any, with the files asked for.
CommandLine portActionAsked(const QCommandLineParser& parser, const Options& options,
                            const QList<QByteArray>& devices, const RawArguments& raw) {
    CommandLine result =
        answer(parser.isSet(options.checkWiring) ? CommandLine::CheckWiring : CommandLine::Run);
    if (parser.isSet(options.run)) {
        if (parser.isSet(options.checkWiring))
            return answer(CommandLine::Refuse,
                          QCoreApplication::translate(
                              "CommandLine",
                              "--run and --check-wiring cannot go together. Usage: linetester "
                              "--run SEQUENCE [DEVICE], or linetester --check-wiring [DEVICE]"));
        result = answer(CommandLine::RunSequence);
        result.sequence =
            QString::fromLocal8Bit(raw.bytesOf(parser.value(options.run)).value_or(QByteArray()));
        result.json = parser.isSet(options.json);
    }
    if (const QString refusal = measureAsked(parser, options, raw, result); !refusal.isEmpty())
        return answer(CommandLine::Refuse, refusal);
    if (!devices.isEmpty()) result.device = devices.front();
    if (parser.isSet(options.log)) {
        const std::optional<QByteArray> file = raw.bytesOf(parser.value(options.log));
        if (!file)
            return answer(CommandLine::Refuse,
                          QCoreApplication::translate("CommandLine",
                                                      "the log file's name is not valid text: %1.")
                              .arg(parser.value(options.log)));
        if (file->isEmpty())
            return answer(CommandLine::Refuse, QCoreApplication::translate(
                                                   "CommandLine", "the log file's name is empty."));
        result.logFile = *file;
    }
    if (parser.isSet(options.vcd)) {
        const std::optional<QByteArray> file = raw.bytesOf(parser.value(options.vcd));
        if (!file)
            return answer(CommandLine::Refuse,
                          QCoreApplication::translate("CommandLine",
                                                      "the VCD file's name is not valid text: %1.")
                              .arg(parser.value(options.vcd)));
        if (file->isEmpty())
            return answer(CommandLine::Refuse, QCoreApplication::translate(
                                                   "CommandLine", "the VCD file's name is empty."));
        result.vcdFile = *file;
    }
    return result;
}

// The devices named, as the bytes given; nothing where one that starts with
// '-' is not valid text.
std::optional<QList<QByteArray>> devicesNamed(const QStringList& values, const RawArguments& raw) {
    QList<QByteArray> devices;
    for (const QString& value : values) {
        const std::optional<QByteArray> bytes = raw.bytesOf(value);
        if (!bytes) return std::nullopt;
        devices << *bytes;
    }
    return devices;
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("linetester"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LINETESTER_VERSION));
    QCommandLineParser parser;
    const Options options = addOptions(parser);

    const RawArguments raw(argc, argv);
    if (!parser.parse(raw.parsed()))
        return answer(
            CommandLine::Refuse,
            QCoreApplication::translate("CommandLine", "%1 Try --help.").arg(parser.errorText()));
    const auto devices =
        devicesNamed(parser.values(options.port) + parser.positionalArguments(), raw);
    if (!devices)
        return answer(
            CommandLine::Refuse,
            QCoreApplication::translate("CommandLine", "the device's name is not valid text."));
    if (const QString refusal = refusalOf(*devices); !refusal.isEmpty())
        return answer(CommandLine::Refuse, refusal);
    if (std::optional<CommandLine> information = informationAsked(parser, options, *devices, argv))
        return *information;
    return portActionAsked(parser, options, *devices, raw);
}
