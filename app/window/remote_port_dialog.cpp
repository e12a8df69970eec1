#include "remote_port_dialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QUrl>

#include "port_choice.h"
#include "remote_host_entry.h"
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

namespace {

// The Host field, wide enough for its whole hint in the user's language and
// font: a hint cut off ("bench-pi.lab, 192.0.2.7 or …") hides the forms it
// names.
QLineEdit* hostField(QDialog* dialog) {
    auto* host = new QLineEdit(dialog);
    host->setObjectName(QStringLiteral("RemoteHost"));
    host->setPlaceholderText(
        said(QT_TRANSLATE_NOOP("RemotePortDialog", "bench-pi.lab, 192.0.2.7 or ::1")));
    // What QLineEdit's own size hint adds around its text: its margins, the
    // cursor's room, the frame the style draws.
    const QMargins margins = host->textMargins() + host->contentsMargins();
    const int text = host->fontMetrics().horizontalAdvance(host->placeholderText()) +
                     host->fontMetrics().averageCharWidth() + margins.left() + margins.right();
    QStyleOptionFrame frame;
    frame.initFrom(host);
    frame.lineWidth = host->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, host);
    host->setMinimumWidth(host->style()
                              ->sizeFromContents(QStyle::CT_LineEdit, &frame,
                                                 QSize(text, host->fontMetrics().height()), host)
                              .width());
    return host;
}

// Why OK did not choose: under the fields, shown until the host is typed
// again.
QLabel* problemLabel(QDialog* dialog, QLineEdit* host) {
    auto* problem = new QLabel(dialog);
    problem->setObjectName(QStringLiteral("RemoteProblem"));
    problem->setWordWrap(true);
    problem->setTextFormat(Qt::PlainText);
    problem->hide();
    QObject::connect(host, &QLineEdit::textEdited, problem, &QLabel::hide);
    return problem;
}

}  // namespace

void askForRemotePort(QWidget* owner, const ChoosePortFunction& choose) {
    auto* dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("RemotePortDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(said(QT_TRANSLATE_NOOP("RemotePortDialog", "Remote port")));
    QLineEdit* host = hostField(dialog);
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
    QLabel* problem = problemLabel(dialog, host);
    layout->addRow(problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=] {
        // Stays open, saying why, until the host can stand in an address.
        const RemoteHostEntry entry = readRemoteHost(host->text(), tcpPort->value());
        if (entry.device.isEmpty()) {
            problem->setText(entry.problem);
            problem->show();
            dialog->adjustSize();
            host->setFocus();
            return;
        }
        tcpPort->setValue(entry.tcpPort);
        dialog->accept();
        choose(entry.device);
    });
    dialog->open();
}
