#include "device_dialog.h"

#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QStringListModel>
#include <QVBoxLayout>

#include "port_choice.h"

namespace {

constexpr char kSerialNames[] = "serial/by-id";

// The terminals the library refuses to open as COM1 (/dev/tty, the virtual
// consoles tty0..tty63, the system console): offering them would only lead
// to a refusal, and in /dev/tty's completion they would come before every
// serial port.
bool namesTerminalNotPort(const QString& name) {
    static const QRegularExpression terminal(QStringLiteral("^(tty\\d*|console)$"));
    return terminal.match(name).hasMatch();
}

// Serial ports by their kernel names: a letter part and a number (ttyS0,
// ttyUSB9, ttyACM0, ttyAMA0), which is how drivers name their ports.
bool namesSerialPort(const QString& name) {
    static const QRegularExpression serial(QStringLiteral("^tty[A-Za-z]+\\d+$"));
    return serial.match(name).hasMatch();
}

// The names under devFolder and its stable serial names, as whole paths:
// serial ports first, then the rest, without the terminals the library
// refuses. Only directory entries are read: no device is opened.
QStringList namesUnder(const QString& devFolder) {
    QStringList ports;
    QStringList others;
    const QDir::Filters entries = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    const QDir dev(devFolder);
    for (const QString& name : dev.entryList(entries, QDir::Name)) {
        if (namesTerminalNotPort(name)) continue;
        (namesSerialPort(name) ? ports : others) << dev.filePath(name);
    }
    const QDir byId(dev.filePath(QLatin1String(kSerialNames)));
    for (const QString& name : byId.entryList(entries, QDir::Name)) ports << byId.filePath(name);
    return ports + others;
}

// What a relative name most likely meant: "ttyUSB9" is /dev/ttyUSB9,
// "dev/ttyUSB9" the same.
QString wholePathFor(const QString& relative) {
    return relative.startsWith(QLatin1String("dev/")) ? QLatin1Char('/') + relative
                                                      : QStringLiteral("/dev/") + relative;
}

QString startingText(const QString& devFolder) {
    const QByteArray current = currentPortDevice();
    if (namesDeviceNode(current)) return QFile::decodeName(current);
    return devFolder + QLatin1Char('/');
}

}  // namespace

DeviceDialog::DeviceDialog(QWidget* owner, Choose choose, const QString& devFolder)
    : QDialog(owner), choose_(std::move(choose)) {
    setObjectName(QStringLiteral("OtherDeviceDialog"));
    setWindowTitle(tr("Other device"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("Device to use as COM1, such as /dev/ttyUSB0 or loopback:"), this);
    layout->addWidget(label);

    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("DevicePath"));
    label->setBuddy(path_);
    auto* completer = new QCompleter(new QStringListModel(namesUnder(devFolder), this), this);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    path_->setCompleter(completer);
    setTextValue(startingText(devFolder));
    layout->addWidget(path_);

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("DeviceProblem"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &DeviceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DeviceDialog::reject);
    layout->addWidget(buttons);
    // A different path is a new question.
    connect(path_, &QLineEdit::textEdited, this, [this] { showProblem(QString()); });
}

// The cursor at the end and nothing selected, so typing adds to "/dev/".
void DeviceDialog::setTextValue(const QString& text) {
    path_->setText(text);
    path_->deselect();
    path_->setCursorPosition(static_cast<int>(text.size()));
}

QString DeviceDialog::textValue() const { return path_->text(); }

QString DeviceDialog::problem() const {
    return problem_->isHidden() ? QString() : problem_->text();
}

QStringList DeviceDialog::completions() const {
    QCompleter* completer = path_->completer();
    completer->setCompletionPrefix(path_->text());
    QStringList paths;
    for (int row = 0; completer->setCurrentRow(row); ++row) paths << completer->currentCompletion();
    return paths;
}

void DeviceDialog::showProblem(const QString& sentence) {
    if (sentence.isEmpty()) confirming_.clear();
    problem_->setText(sentence);
    const bool shownBefore = problem_->isVisible();
    problem_->setVisible(!sentence.isEmpty());
    fitHeightToMessage();
    // A message gone gives its room back, rather than spreading it as gaps
    // above and below the path.
    if (shownBefore && sentence.isEmpty()) resize(width(), minimumHeight());
}

// A word-wrapped label's height depends on its width, which a top-level
// window's layout does not follow by itself: the dialog would keep the size
// it had without the message and clip it. So the dialog is made as tall as
// its layout needs at its width, and no shorter, each time the message or
// the width changes.
void DeviceDialog::fitHeightToMessage() {
    QLayout* box = layout();
    box->activate();
    const int needed = box->hasHeightForWidth() ? box->totalHeightForWidth(width())
                                                : box->totalMinimumSize().height();
    setMinimumHeight(needed);
    if (height() < needed) resize(width(), needed);
}

void DeviceDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) fitHeightToMessage();
}

void DeviceDialog::accept() {
    const QString text = path_->text().trimmed();
    const QByteArray device = QFile::encodeName(text);
    switch (kindOfDeviceName(device)) {
        case DeviceNameKind::Empty:
            return showProblem(tr("Type the device's path, such as /dev/ttyUSB0."));
        case DeviceNameKind::Relative:
            return showProblem(
                tr("\"%1\" is not a whole path: it would be looked for in whatever folder the "
                   "program is started in. Type the path from /, such as %2.")
                    .arg(text, wholePathFor(text)));
        case DeviceNameKind::Path:
            if (!QFileInfo::exists(text) && confirming_ != text) {
                showProblem(tr("%1 is not there now. Press OK again to use it anyway: the port "
                               "opens when the device appears, and is remembered for the next "
                               "start.")
                                .arg(text));
                confirming_ = text;
                return;
            }
            break;
        case DeviceNameKind::LibraryName:
            break;
    }
    const bool confirmedAbsent = confirming_ == text;
    QDialog::accept();
    choose_(device);
    // Chosen knowingly before it exists: kept now, since it cannot open yet.
    if (confirmedAbsent) rememberPortDevice(device);
}

void askForDevice(QWidget* owner, const std::function<void(const QByteArray& device)>& choose) {
    auto* dialog = new DeviceDialog(owner, choose);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
