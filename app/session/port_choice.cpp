#include "port_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <optional>

#include "messages.h"
#include "port.h"
#include "port_sequences.h"
#include "printable.h"
#include "safe_file.h"
#include "system_error.h"
#include "translated.h"

namespace {

constexpr char kVariable[] = "PORT_COM1";
constexpr char kDefaultDevice[] = "/dev/ttyS0";
constexpr char kLoopback[] = "loopback";
constexpr int kOpenCheckIntervalMs = 100;
constexpr char kSection[] = "[port]";
constexpr char kKey[] = "COM1=";
constexpr char kPulseSection[] = "[pulse]";
constexpr char kPulseKey[] = "width_ms=";
// Where the choice is kept: kFolder/kFile in the user's configuration folder.
constexpr char kFolder[] = "linetester";
constexpr char kFile[] = "linetester.conf";
// A settings file that holds one path is a few hundred bytes; anything much
// larger is not ours, and reading it would hold the start up.
constexpr qint64 kLargestSettings = 64 * 1024;
// Bytes kept as they are in the file; the rest are written %XX, so a path
// that is not UTF-8 comes back byte for byte, and an ASCII path still reads
// plainly: "COM1=/dev/ttyUSB0".
constexpr char kKeptAsTheyAre[] = "/-_.~:@+";

// Why the remembered port was not read, for the status line; empty when it was.
QString& rememberedProblem() {
    static QString problem;
    return problem;
}

// False while a remembered choice that could not be used stands for the
// port: nothing is opened until the user chooses one.
bool& portChosen() {
    static bool chosen = true;
    return chosen;
}

constexpr linetester::Texts words("PortChoice");

QString configFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString errorText(int error) { return systemErrorWords(error); }

// The settings file's bytes, read only where it is a regular file of a sane
// size: opened without following a link and without waiting on a FIFO.
// Nothing with *whyNot set otherwise; empty bytes where there is no file.
std::optional<QByteArray> settingsBytes(const QString& file, QString* whyNot) {
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return QByteArray();
    if (fd < 0) {
        *whyNot = errno == ELOOP ? words(QT_TRANSLATE_NOOP("PortChoice", "it is a symbolic link"))
                                 : errorText(errno);
        return std::nullopt;
    }
    struct stat info {};
    QByteArray bytes;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *whyNot = words(QT_TRANSLATE_NOOP("PortChoice", "it is no regular file"));
    } else if (info.st_size > kLargestSettings) {
        *whyNot = words(QT_TRANSLATE_NOOP("PortChoice", "it is larger than 64 KB"));
    } else {
        bytes.resize(kLargestSettings + 1);
        const ssize_t size = ::read(fd, bytes.data(), static_cast<std::size_t>(bytes.size()));
        if (size < 0 || size > kLargestSettings)
            *whyNot = size < 0 ? errorText(errno)
                               : words(QT_TRANSLATE_NOOP("PortChoice", "it is larger than 64 KB"));
        bytes.resize(size < 0 ? 0 : static_cast<int>(size));
    }
    ::close(fd);
    if (!whyNot->isEmpty()) return std::nullopt;
    return bytes;
}

// The lines of the file, and which of them names the port: an index into
// lines, -1 when none does, and why not where the text makes no sense.
struct SettingsText {
    QList<QByteArray> lines;
    int portLine = -1;
    int sectionLine = -1;
    QString problem;
};

// An INI file as QSettings writes it: "[port]" and "COM1=/dev/ttyUSB0". A line
// that is no section, no key=value, no comment and not blank makes the whole
// text unreadable rather than guessed at.
SettingsText readSettingsText(const QByteArray& bytes) {
    SettingsText text;
    text.lines = bytes.split('\n');
    if (!text.lines.isEmpty() && text.lines.back().isEmpty()) text.lines.removeLast();
    bool inPort = false;
    for (int i = 0; i < text.lines.size(); ++i) {
        const QByteArray line = text.lines[i].trimmed();
        if (line.contains('\0'))
            text.problem = words(QT_TRANSLATE_NOOP("PortChoice", "it holds a NUL byte"));
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            inPort = line == kSection;
            if (inPort) text.sectionLine = i;
        } else if (!line.contains('=')) {
            text.problem =
                words(QT_TRANSLATE_NOOP("PortChoice", "line %1 is no setting")).arg(i + 1);
        } else if (inPort && line.startsWith(kKey)) {
            text.portLine = i;
        }
    }
    return text;
}

// The line of section that sets key ("width_ms="), -1 when none does.
int lineOf(const QList<QByteArray>& lines, const char* section, const char* key) {
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.startsWith('[') && line.endsWith(']'))
            inSection = line == section;
        else if (inSection && line.startsWith(key))
            return i;
    }
    return -1;
}

int sectionOf(const QList<QByteArray>& lines, const char* section) {
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].trimmed() == section) return i;
    return -1;
}

// The settings of the window's own kept beside the port's: a file holding
// only them is still ours, though it names no port.
bool holdsWindowSettings(const SettingsText& text) {
    return lineOf(text.lines, kPulseSection, kPulseKey) >= 0;
}

QByteArray valueOf(const QByteArray& line, const char* key) {
    QByteArray value = line.trimmed().mid(int(std::strlen(key))).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);  // QSettings quotes some values
    return value;
}

QByteArray deviceIn(const SettingsText& text) {
    if (text.portLine < 0) return {};
    QByteArray value = text.lines[text.portLine].trimmed().mid(int(std::strlen(kKey))).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);  // QSettings quotes some values
    return QByteArray::fromPercentEncoding(value);
}

}  // namespace

QByteArray rememberedDeviceInText(const QByteArray& bytes, QString* problem) {
    const SettingsText text = readSettingsText(bytes);
    *problem = text.problem;
    return text.problem.isEmpty() ? deviceIn(text) : QByteArray();
}

QByteArray currentPortDevice() {
    const QByteArray device = qgetenv(kVariable);
    return device.isEmpty() ? QByteArray(kDefaultDevice) : device;
}

// A port chosen after the remembered one could not be used: what was said
// about that file no longer stands.
void usePortDevice(const QByteArray& device) {
    qputenv(kVariable, device);
    if (!portChosen()) rememberedProblem().clear();
    portChosen() = true;
}

QByteArray loopbackDevice() { return kLoopback; }

void openPortOn(const QByteArray& device) {
    usePortDevice(device);
    OpenPortWithOutputsOff();  // closes the port in use first
    rememberOnceOpen(device);
}

bool anyPortChosen() { return portChosen(); }

// A file that is there but names no port is no choice either: it is not
// one this program wrote.
QByteArray rememberedPortDevice() {
    QString whyNot;
    const std::optional<QByteArray> bytes = settingsBytes(rememberedPortFile(), &whyNot);
    SettingsText text = bytes ? readSettingsText(*bytes) : SettingsText{};
    const QByteArray device = bytes && text.problem.isEmpty() ? deviceIn(text) : QByteArray();
    if (bytes && !bytes->isEmpty() && text.problem.isEmpty() && device.isEmpty() &&
        !holdsWindowSettings(text))
        text.problem = words(QT_TRANSLATE_NOOP("PortChoice", "it names no port"));
    if (!bytes || !text.problem.isEmpty()) {
        const QString problem =
            words(QT_TRANSLATE_NOOP("PortChoice",
                                    "the remembered port could not be read: %1 (%2); no port is "
                                    "opened until one is chosen"))
                .arg(bytes ? text.problem : whyNot, rememberedPortFile());
        rememberedProblem() = problem;
        tellUser(problem.toStdString());
        return {};
    }
    rememberedProblem().clear();
    return device;
}

// The other lines of the file are kept; the port's line is replaced, or added
// under "[port]". The new file replaces the old one whole (renamed over it),
// so a crash leaves one or the other; as the change log's file, it is never
// written through a link nor where another user could swap the path
// (safe_file.h), as root or not.
bool rememberPortDevice(const QByteArray& device, QString* whyNot) {
    QString unread;
    const std::optional<QByteArray> bytes = settingsBytes(rememberedPortFile(), &unread);
    SettingsText text = bytes ? readSettingsText(*bytes) : SettingsText{};
    if (!bytes || !text.problem.isEmpty()) text = SettingsText{};  // not ours: start afresh
    const QByteArray line = kKey + device.toPercentEncoding(kKeptAsTheyAre);
    if (text.portLine >= 0) {
        text.lines[text.portLine] = line;
    } else if (text.sectionLine >= 0) {
        text.lines.insert(text.sectionLine + 1, line);
    } else {
        text.lines << kSection << line;
    }
    const std::string why =
        linetester::replaceOwnFile(QFile::encodeName(configFolder()).toStdString(), kFolder, kFile,
                                   (text.lines.join('\n') + '\n').toStdString());
    if (whyNot) *whyNot = QString::fromStdString(why);
    return why.empty();
}

// Read through the same checks as the port's choice; a file that cannot be
// read gives nothing, and is said by the port's choice at the start.
QByteArray rememberedPulseWidth() {
    QString whyNot;
    const std::optional<QByteArray> bytes = settingsBytes(rememberedPortFile(), &whyNot);
    if (!bytes) return {};
    const SettingsText text = readSettingsText(*bytes);
    if (!text.problem.isEmpty()) return {};
    const int line = lineOf(text.lines, kPulseSection, kPulseKey);
    return line < 0 ? QByteArray() : valueOf(text.lines[line], kPulseKey);
}

// As the port's choice is remembered: the other lines kept, the file
// replaced whole, never through a link.
bool rememberPulseWidth(const QByteArray& width, QString* whyNot) {
    QString unread;
    const std::optional<QByteArray> bytes = settingsBytes(rememberedPortFile(), &unread);
    SettingsText text = bytes ? readSettingsText(*bytes) : SettingsText{};
    if (!bytes || !text.problem.isEmpty()) text = SettingsText{};
    const QByteArray line = kPulseKey + width;
    const int at = lineOf(text.lines, kPulseSection, kPulseKey);
    const int section = sectionOf(text.lines, kPulseSection);
    if (at >= 0)
        text.lines[at] = line;
    else if (section >= 0)
        text.lines.insert(section + 1, line);
    else
        text.lines << kPulseSection << line;
    const std::string why =
        linetester::replaceOwnFile(QFile::encodeName(configFolder()).toStdString(), kFolder, kFile,
                                   (text.lines.join('\n') + '\n').toStdString());
    if (whyNot) *whyNot = QString::fromStdString(why);
    return why.empty();
}

QString rememberedPortFile() {
    return configFolder() +
           QStringLiteral("/%1/%2").arg(QLatin1String(kFolder), QLatin1String(kFile));
}

QString rememberedPortProblem() { return rememberedProblem(); }

void choosePortAtStart(const QByteArray& commandLineDevice) {
    if (!commandLineDevice.isEmpty()) {
        usePortDevice(commandLineDevice);
        return;
    }
    if (!qEnvironmentVariableIsEmpty(kVariable)) return;
    const QByteArray remembered = rememberedPortDevice();
    if (!remembered.isEmpty()) usePortDevice(remembered);
    // The user chose some port once: not /dev/ttyS0 in its place.
    if (!rememberedProblem().isEmpty()) portChosen() = false;
}

namespace {

// The choice waiting for its port to open before it is remembered.
class ChoiceToRemember : public QObject {
public:
    explicit ChoiceToRemember(const QByteArray& device)
        : QObject(QCoreApplication::instance()), device_(device) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ChoiceToRemember::check);
        timer->start(kOpenCheckIntervalMs);
    }

private:
    void check() {
        if (currentPortDevice() != device_) return deleteLater();
        switch (PORTSTATE()) {
            case PORT_OPEN:
            case PORT_NOT_ANSWERING:
                remember();
                return deleteLater();
            case PORT_CLOSED:
            case PORT_FAILED:
                return deleteLater();
            default:  // opening, waiting for the device, lost: it may open yet
                return;
        }
    }

    // Why it could not be, said on standard error and kept for the status
    // line, as a file that could not be read is.
    void remember() {
        QString whyNot;
        if (rememberPortDevice(device_, &whyNot)) return;
        rememberedProblem() =
            words(QT_TRANSLATE_NOOP("PortChoice", "cannot remember the port in %1: %2"),
                  port::printable(rememberedPortFile().toStdString()), whyNot);
        tellUser(rememberedProblem().toLocal8Bit().toStdString());
    }

    QByteArray device_;
};

QPointer<ChoiceToRemember> choiceToRemember;

}  // namespace

void rememberOnceOpen(const QByteArray& device) {
    delete choiceToRemember.data();
    choiceToRemember = new ChoiceToRemember(device);
}

DeviceNameKind kindOfDeviceName(const QByteArray& device) {
    if (device.isEmpty()) return DeviceNameKind::Empty;
    if (device.startsWith('/')) return DeviceNameKind::Path;
    if (device == kLoopback || device.contains(':')) return DeviceNameKind::LibraryName;
    return DeviceNameKind::Relative;
}

bool namesDeviceNode(const QByteArray& device) {
    return kindOfDeviceName(device) == DeviceNameKind::Path;
}
