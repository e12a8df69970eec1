#include "port_choice.h"

#include <QSettings>

namespace {

constexpr char kVariable[] = "PORT_COM1";
constexpr char kDefaultDevice[] = "/dev/ttyS0";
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
