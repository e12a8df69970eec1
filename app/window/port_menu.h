#pragma once

// The port menu: where the user chooses the device behind COM1, and the
// window's tools.

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

// What the user chose: a device to use as COM1 ("loopback" included).
using ChoosePortFunction = std::function<void(const QByteArray& device)>;

// One entry of the menu, as data: the window lists its entries and the menu
// is built from the list.
struct MenuEntry {
    enum Kind { Action, Separator };
    Kind kind = Action;
    QString text;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    QString toolTip;
    std::function<void()> run;
};

// The serial ports present now, one checkable entry each, checked the one
// that is current (PORT_COM1's device, by its node or its stable name), or
// an entry that says there is none.
std::vector<MenuEntry> presentPortEntries(const QByteArray& current,
                                          const ChoosePortFunction& choose);

// Opens the menu ("PopupMenu1") at where (screen coordinates), owned by owner,
// with entries in their order. Built afresh each time it opens, so an adapter
// plugged in a moment ago is there and one pulled out is gone.
void popupMenu(QWidget* owner, const QPoint& where, const std::vector<MenuEntry>& entries);
// Asks for a device path ("OtherDeviceDialog", device_dialog.h) and hands it
// to choose.
void askForDevice(QWidget* owner, const ChoosePortFunction& choose);
