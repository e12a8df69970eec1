#pragma once

// "Other device…": asks for the path of the device to use as COM1 and keeps
// no typo. The path starts as "/dev/" with the cursor after it, names under
// /dev complete it, serial ports first and without the virtual consoles the
// library refuses (listing names opens no device), a relative name is
// refused with the reason, and a device that is not there now is taken only
// once the user says so again, and then remembered at once, since it cannot
// open yet; any other choice is remembered once it has opened. The dialog
// grows with its word-wrapped message, so the whole sentence shows.

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;

class DeviceDialog : public QDialog {
    Q_OBJECT

public:
    using Choose = std::function<void(const QByteArray& device)>;

    // devFolder: where the names that complete the path are listed, /dev
    // unless a test lists another folder.
    DeviceDialog(QWidget* owner, Choose choose, const QString& devFolder = QStringLiteral("/dev"));

    void setTextValue(const QString& text);
    QString textValue() const;
    // The sentence under the path that says why it was not taken, or what to
    // confirm; empty while there is none.
    QString problem() const;
    // The paths offered for what is typed now.
    QStringList completions() const;

    // Takes the path, refuses it or asks for confirmation, as above.
    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showProblem(const QString& sentence);
    void fitHeightToMessage();

    Choose choose_;
    QLineEdit* path_ = nullptr;
    QLabel* problem_ = nullptr;
    // The absent path the user was asked about: a second OK on it takes it.
    QString confirming_;
};

// Opens the dialog ("OtherDeviceDialog") over owner; choose gets the device.
void askForDevice(QWidget* owner, const std::function<void(const QByteArray& device)>& choose);
