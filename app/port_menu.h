#pragma once

// The port menu: where the user chooses the device behind COM1.

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

// What the user chose: a device to use as COM1 ("loopback" included).
using ChoosePortFunction = std::function<void(const QByteArray& device)>;

// An entry the window's context menu adds below the ports.
struct MenuTool {
    QString text;
    bool enabled;
    std::function<void()> run;
};

// Opens the port menu ("PopupMenu1") at where (screen coordinates), owned by
// owner: the ports present now, the simulated loopback plug and "Other
// device…", then the tools, if any, below a separator.
void popupPortMenu(QWidget* owner, const QPoint& where, const ChoosePortFunction& choose,
                   const std::vector<MenuTool>& tools);
// Asks for a device path ("OtherDeviceDialog", device_dialog.h) and hands it
// to choose.
void askForDevice(QWidget* owner, const ChoosePortFunction& choose);

// Leaves the port in use with its outputs off, opens device as COM1 with the
// start sequence and remembers it for the next start once it has opened.
void openPortOn(const QByteArray& device);
