#include "remote_port_dialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "port_choice.h"

namespace {

QString said(const char* text) { return QCoreApplication::translate("RemotePortDialog", text); }

constexpr char kPrefix[] = "rfc2217://";

// The host and port of a remote device text, when the port in use is one.
bool splitRemoteDevice(const QString& device, QString* host, int* tcpPort) {
    if (!device.startsWith(QLatin1String(kPrefix))) return false;
    const QString rest = device.mid(int(sizeof kPrefix) - 1);
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return false;
    *host = rest.left(colon);
    if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']')))
        *host = host->mid(1, host->size() - 2);
    bool ok = false;
    *tcpPort = rest.mid(colon + 1).toInt(&ok);
    return ok;
}

}  // namespace

QByteArray remotePortDevice(const QString& host, int tcpPort) {
    const QString shown =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return (QLatin1String(kPrefix) + shown + QLatin1Char(':') + QString::number(tcpPort)).toUtf8();
}

void askForRemotePort(QWidget* owner, const ChoosePortFunction& choose) {
    auto* dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("RemotePortDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(said(QT_TRANSLATE_NOOP("RemotePortDialog", "Remote port")));
    auto* host = new QLineEdit(dialog);
    host->setObjectName(QStringLiteral("RemoteHost"));
    host->setPlaceholderText(
        said(QT_TRANSLATE_NOOP("RemotePortDialog", "bench-pi.lab, 192.0.2.7 or ::1")));
    auto* tcpPort = new QSpinBox(dialog);
    tcpPort->setObjectName(QStringLiteral("RemoteTcpPort"));
    tcpPort->setRange(1, 65535);
    tcpPort->setValue(2217);
    QString currentHost;
    int currentPort = 0;
    if (splitRemoteDevice(QString::fromUtf8(currentPortDevice()), &currentHost, &currentPort)) {
        host->setText(currentHost);
        tcpPort->setValue(currentPort);
    }
    auto* layout = new QFormLayout(dialog);
    auto* about = new QLabel(
        said(QT_TRANSLATE_NOOP("RemotePortDialog",
                               "A serial port served over RFC 2217, for example by ser2net. "
                               "The lines arrive as the server reports them; the connection "
                               "is neither encrypted nor authenticated.")),
        dialog);
    about->setWordWrap(true);
    layout->addRow(about);
    layout->addRow(said(QT_TRANSLATE_NOOP("RemotePortDialog", "Host:")), host);
    layout->addRow(said(QT_TRANSLATE_NOOP("RemotePortDialog", "TCP port:")), tcpPort);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=] {
        const QString name = host->text().trimmed();
        if (name.isEmpty()) return;  // stays open until a host is given
        dialog->accept();
        choose(remotePortDevice(name, tcpPort->value()));
    });
    dialog->open();
}
