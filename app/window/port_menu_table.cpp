// The port menu's table, beside the menu it makes (port_menu.h), and the
// conditions its rows ask the window.

#include <QCoreApplication>
#include <utility>
#include <vector>

#include "change_log_tool.h"
#include "form1.h"
#include "port_choice.h"
#include "port_menu.h"
#include "port_watch.h"

namespace {

// A row of the port menu. The menu is this table read from the top: the
// ports present now, then the entries whose condition holds. A new entry is
// one more row.
struct MenuRow {
    enum Kind { Ports, Separator, Item };
    // Rows fill the members by position, so a new member belongs at the end. Ports and Separator
    // rows use only kind and shown.
    Kind kind;
    const char* text = nullptr;  // translated in the context "PortMenu"; %1: name()
    // An Item must have one: MenuEntries wraps it without a null test, unlike the conditions
    // below.
    void (TForm1::*run)() = nullptr;
    // False leaves the row out, which lets the start and stop rows of the change log share one
    // run.
    bool (TForm1::*shown)() const = nullptr;    // nullptr: always
    // False greys the row but keeps its place.
    bool (TForm1::*enabled)() const = nullptr;  // nullptr: always
    // Being set makes the row checkable; the value returned is the tick.
    bool (TForm1::*checked)() const = nullptr;  // nullptr: not a choice
    QString (TForm1::*name)() const = nullptr;  // for %1
};

// clang-format off
const MenuRow kMenuRows[] = {
    {MenuRow::Ports},
    {MenuRow::Separator},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Simulated loopback plug"),
        &TForm1::ChooseLoopback, nullptr, nullptr, &TForm1::LoopbackInUse},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Other device…"), &TForm1::AskForDevice},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Remote port…"), &TForm1::AskForRemotePort},
    {MenuRow::Separator},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Reopen"), &TForm1::ReopenPort,
        &TForm1::PortFailedOrClosed},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Close port"), &TForm1::ClosePort,
        nullptr, &TForm1::PortNotClosed},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Sequence…"), &TForm1::AskForSequence},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Check wiring…"), &TForm1::AskForWiringCheck,
        nullptr, &TForm1::PortOpenForCheck},
    {MenuRow::Separator},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Start change log…"), &TForm1::ToggleChangeLog,
        &TForm1::ChangeLogStopped},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Stop change log (%1)"),
        &TForm1::ToggleChangeLog, &TForm1::ChangeLogRunning, nullptr, nullptr,
        &TForm1::ChangeLogName},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Reset change counters"),
        &TForm1::ResetChanges},
    {MenuRow::Item, QT_TRANSLATE_NOOP("PortMenu", "Timeline…"), &TForm1::ShowTimeline},
};
// clang-format on

}  // namespace

// Asks the window each condition at the moment of the call, so the result is a snapshot to be
// built anew for each opening. The entries hold this and must not be run after the window is gone.
std::vector<MenuEntry> TForm1::MenuEntries() {
    std::vector<MenuEntry> entries;
    for (const MenuRow& row : kMenuRows) {
        if (row.shown && !(this->*row.shown)()) continue;
        if (row.kind == MenuRow::Ports) {
            // After a close, currentPortDevice may still name a device; the empty name keeps its
            // port entry from being ticked.
            const QByteArray current =
                watch_->state() == PORT_CLOSED ? QByteArray() : currentPortDevice();
            // This one row becomes an entry for each port, or the single disabled entry when there
            // is none.
            for (MenuEntry& entry : presentPortEntries(
                     current, [this](const QByteArray& device) { ChoosePort(device); }))
                entries.push_back(std::move(entry));
            continue;
        }
        if (row.kind == MenuRow::Separator) {
            MenuEntry separator;
            separator.kind = MenuEntry::Separator;
            entries.push_back(separator);
            continue;
        }
        QString text = QCoreApplication::translate("PortMenu", row.text);
        // Only a row with name has a %1 to fill: a log named "a.csv" gives "Stop change log
        // (a.csv)".
        if (row.name) text = text.arg((this->*row.name)());
        MenuEntry entry;
        entry.text = text;
        entry.enabled = !row.enabled || (this->*row.enabled)();
        entry.checkable = row.checked != nullptr;
        entry.checked = row.checked && (this->*row.checked)();
        entry.run = [this, run = row.run] { (this->*run)(); };
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool TForm1::PortFailedOrClosed() const {
    const std::int32_t state = watch_->state();
    return state == PORT_FAILED || state == PORT_LOST || state == PORT_CLOSED;
}

// True for a failed or lost port too, so such a port offers both Reopen and Close port.
bool TForm1::PortNotClosed() const { return watch_->state() != PORT_CLOSED; }

// Stricter than PortNotClosed: a failed or lost port cannot be checked, and a check or sequence
// under way keeps a second check from being started over it.
bool TForm1::PortOpenForCheck() const {
    return watch_->state() == PORT_OPEN && !WiringCheckRunning() && !SequenceRunning();
}

bool TForm1::LoopbackInUse() const {
    // The state counts as well as the name, so that a closed port ticks neither this entry nor, by
    // the empty name in MenuEntries, a real port.
    return watch_->state() != PORT_CLOSED && currentPortDevice() == loopbackDevice();
}

// MenuEntries tests shown before it asks for name, so for the menu this is called only while
// ChangeLogRunning holds.
QString TForm1::ChangeLogName() const { return changeLog_->name(); }
