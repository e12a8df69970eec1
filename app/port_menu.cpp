/*
 * Builds the port menu and switches COM1 from one device to another. The device entries call
 * choose and the dialog entries pass it on, so the menu itself opens no port; openPortOn does
 * that. popup returns while the menu is still showing, so the actions hold copies of what they
 * need, and the menu deletes itself when it closes.
 */
#include "port_menu.h"

#include <QCoreApplication>
#include <QMenu>

#include "device_dialog.h"
#include "port_choice.h"
#include "port_listing.h"
#include "port_sequences.h"
#include "remote_port_dialog.h"

namespace {

const char kLoopback[] = "loopback";

void addTools(QMenu* menu, QWidget* owner, const std::vector<MenuTool>& tools) {
    if (tools.empty()) return;
    menu->addSeparator();
    for (const MenuTool& tool : tools) {
        QAction* action = menu->addAction(tool.text);
        action->setEnabled(tool.enabled);
        // run is copied because tools belongs to the caller and may be gone by the time the entry
        // is clicked. With owner as the context, the connection ends if the owner is destroyed.
        QObject::connect(action, &QAction::triggered, owner, [run = tool.run] { run(); });
    }
}

}  // namespace

// Built afresh each time it opens, so an adapter plugged in a moment ago is
// there and one pulled out is gone.
void popupPortMenu(QWidget* owner, const QPoint& where, const ChoosePortFunction& choose,
                   const std::vector<MenuTool>& tools) {
    auto* menu = new QMenu(owner);
    menu->setObjectName(QStringLiteral("PopupMenu1"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QByteArray current = currentPortDevice();
    const auto addChoice = [&](const QString& text, const QByteArray& device, bool inUse) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(inUse);
        QObject::connect(action, &QAction::triggered, owner, [choose, device] { choose(device); });
        return action;
    };

    const std::vector<port_info> ports = presentPorts();
    for (const port_info& port : ports) {
        // The port in use is ticked under either of its names. An empty by_id matches nothing,
        // since currentPortDevice falls back to a default rather than give an empty name.
        QAction* action = addChoice(describePort(port), stableDeviceName(port),
                                    current == port.device || current == port.by_id);
        if (*port.by_id) action->setToolTip(QString::fromUtf8(port.by_id));
    }
    if (ports.empty())
        menu->addAction(QCoreApplication::translate("PortMenu", "No serial port found"))
            ->setEnabled(false);
    menu->addSeparator();
    addChoice(QCoreApplication::translate("PortMenu", "Simulated loopback plug"), kLoopback,
              current == kLoopback);
    QObject::connect(menu->addAction(QCoreApplication::translate("PortMenu", "Other device…")),
                     &QAction::triggered, owner, [owner, choose] { askForDevice(owner, choose); });
    QObject::connect(menu->addAction(QCoreApplication::translate("PortMenu", "Remote port…")),
                     &QAction::triggered, owner,
                     [owner, choose] { askForRemotePort(owner, choose); });
    addTools(menu, owner, tools);
    // QMenu does not show its actions' tool tips unless told to; without this the by_id names set
    // above would stay hidden.
    menu->setToolTipsVisible(true);
    menu->popup(where);
}

// The outputs go off before the device name changes, while COM1 still means the port in use. The
// last call only starts the wait, so a device that fails to open leaves the remembered one as it
// was.
void openPortOn(const QByteArray& device) {
    SwitchOutputsOff();
    usePortDevice(device);
    OpenPortWithOutputsOff();  // closes the port in use first
    rememberOnceOpen(device);
}
