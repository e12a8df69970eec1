/*
 * Keeps the name of the device behind COM1 in the process's environment, where usePortDevice
 * writes it and currentPortDevice reads it, with a default when it is unset or empty. At the start
 * the command line wins, then a value already in the environment, then the user's settings. A
 * later choice goes through rememberOnceOpen, which polls the port's state and saves the device
 * only once the port is open or not answering.
 */
#include "port_choice.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include "messages.h"
#include "port.h"

namespace {

constexpr char kVariable[] = "PORT_COM1";
constexpr char kDefaultDevice[] = "/dev/ttyS0";
constexpr char kLoopback[] = "loopback";
constexpr int kOpenCheckIntervalMs = 100;
const QString kKey = QStringLiteral("port/COM1");

QSettings userSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("linetester"),
                     QStringLiteral("linetester"));
}

}  // namespace

QByteArray currentPortDevice() {
    const QByteArray device = qgetenv(kVariable);
    return device.isEmpty() ? QByteArray(kDefaultDevice) : device;
}

void usePortDevice(const QByteArray& device) { qputenv(kVariable, device); }

// Kept as text, so the file reads plainly: "COM1=/dev/ttyUSB0".
QByteArray rememberedPortDevice() { return userSettings().value(kKey).toString().toLocal8Bit(); }

// sync writes the settings out at once, so status can tell a failed write before the result is
// returned.
bool rememberPortDevice(const QByteArray& device) {
    QSettings settings = userSettings();
    settings.setValue(kKey, QString::fromLocal8Bit(device));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString rememberedPortFile() { return userSettings().fileName(); }

void choosePortAtStart(const QByteArray& commandLineDevice) {
    if (!commandLineDevice.isEmpty()) {
        usePortDevice(commandLineDevice);
        return;
    }
    if (!qEnvironmentVariableIsEmpty(kVariable)) return;
    const QByteArray remembered = rememberedPortDevice();
    if (!remembered.isEmpty()) usePortDevice(remembered);
}

namespace {

// The choice waiting for its port to open before it is remembered.
class ChoiceToRemember : public QObject {
public:
    // The application object is the parent, so a choice still waiting at exit goes with it; the
    // timer is a child and ends with the choice.
    explicit ChoiceToRemember(const QByteArray& device)
        : QObject(QCoreApplication::instance()), device_(device) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ChoiceToRemember::check);
        timer->start(kOpenCheckIntervalMs);
    }

private:
    void check() {
        // Another device has been chosen meanwhile, so PORTSTATE no longer speaks for this one.
        // deleteLater, as the timer that called this is a child and is still delivering its
        // signal.
        if (currentPortDevice() != device_) return deleteLater();
        switch (PORTSTATE()) {
            case PORT_OPEN:
            case PORT_NOT_ANSWERING:
                if (!rememberPortDevice(device_))
                    tellUser(
                        QCoreApplication::translate("PortChoice", "cannot remember the port in %1")
                            .arg(rememberedPortFile())
                            .toLocal8Bit()
                            .toStdString());
                return deleteLater();
            case PORT_CLOSED:
            case PORT_FAILED:
                return deleteLater();
            default:  // opening, waiting for the device, lost: it may open yet
                return;
        }
    }

    QByteArray device_;
};

QPointer<ChoiceToRemember> choiceToRemember;

}  // namespace

// One choice waits at a time. The QPointer turns null when a choice has deleted itself, and the
// delete then does nothing.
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
