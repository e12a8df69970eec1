/*
 * Opens a save dialog without waiting for it; the chosen path arrives later through a signal, and
 * cancelling calls nothing.
 */
#include "change_log_dialog.h"

#include <QCoreApplication>
#include <QFileDialog>

void askForChangeLogFile(QWidget* owner, std::function<void(const QString& path)> start) {
    auto* dialog = new QFileDialog(
        owner, QCoreApplication::translate("ChangeLogTool", "Change log"), QString(),
        QCoreApplication::translate("ChangeLogTool", "CSV files (*.csv);;All files (*)"));
    dialog->setObjectName(QStringLiteral("ChangeLogDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    // With owner as the context, the connection ends when owner is destroyed, so start cannot run
    // after that.
    QObject::connect(dialog, &QFileDialog::fileSelected, owner, std::move(start));
    dialog->open();
}
