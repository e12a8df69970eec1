/*
 * Lists the serial ports found now as menu entries and shows a list of entries as a popup. The two
 * halves meet only in MenuEntry data, so a caller can add its own entries between them. Picking a
 * port entry passes that port's stable name to choose.
 */
#include "port_menu.h"

#include <QCoreApplication>
#include <QMenu>

#include "device_dialog.h"
#include "port_choice.h"
#include "port_listing.h"

std::vector<MenuEntry> presentPortEntries(const QByteArray& current,
                                          const ChoosePortFunction& choose) {
    std::vector<MenuEntry> entries;
    for (const port_info& port : presentPorts()) {
        const QByteArray device = stableDeviceName(port);
        MenuEntry entry;
        entry.text = describePort(port);
        entry.checkable = true;
        // Nothing in use (current empty) ticks nothing, though a port
        // without a by-id link has an empty by_id too.
        entry.checked = !current.isEmpty() && (current == port.device || current == port.by_id);
        entry.toolTip = QString::fromUtf8(port.by_id);
        // Holds copies of choose and device, because it runs long after this loop's variables are
        // gone.
        entry.run = [choose, device] { choose(device); };
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) {
        MenuEntry none;
        none.text = QCoreApplication::translate("PortMenu", "No serial port found");
        none.enabled = false;
        entries.push_back(std::move(none));
    }
    return entries;
}

void popupMenu(QWidget* owner, const QPoint& where, const std::vector<MenuEntry>& entries) {
    auto* menu = new QMenu(owner);
    menu->setObjectName(QStringLiteral("PopupMenu1"));
    // A new menu is made at each opening; without this the old ones would pile up under owner
    // until it is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MenuEntry& entry : entries) {
        if (entry.kind == MenuEntry::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.text);
        action->setEnabled(entry.enabled);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        if (!entry.toolTip.isEmpty()) action->setToolTip(entry.toolTip);
        // popup returns at once, so run is copied: the caller's entries may be gone when the user
        // picks. With owner as context, the connection ends with it.
        if (entry.run)
            QObject::connect(action, &QAction::triggered, owner, [run = entry.run] { run(); });
    }
    menu->setToolTipsVisible(true);
    menu->popup(where);
}
