#include "remote_port_dialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QUrl>

#include "port_choice.h"
#include "translated.h"

namespace {

constexpr linetester::Texts said("RemotePortDialog");

constexpr char kScheme[] = "rfc2217";

// The host and port of a remote device text, when the port in use is one.
bool splitRemoteDevice(const QString& device, QString* host, int* tcpPort) {
    const QUrl url(device, QUrl::StrictMode);
    if (url.scheme() != QLatin1String(kScheme) || url.host().isEmpty() || url.port() < 0)
        return false;
    *host = url.host();  // an IPv6 address without its brackets
    *tcpPort = url.port();
    return true;
}

}  // namespace

QByteArray remotePortDevice(const QString& host, int tcpPort) {
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setHost(host);  // QUrl puts an IPv6 address in brackets, and refuses a space
    url.setPort(tcpPort);
    return url.host().isEmpty() ? QByteArray() : url.toString().toUtf8();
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
        // Stays open until a host is given that can stand in an address.
        const QByteArray device = remotePortDevice(host->text().trimmed(), tcpPort->value());
        if (device.isEmpty()) return;
        dialog->accept();
        choose(device);
    });
    dialog->open();
}
