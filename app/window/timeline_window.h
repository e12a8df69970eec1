#pragma once

#include <QString>
#include <QWidget>
#include <array>

#include "port.h"

class QLabel;
class QPushButton;
class TimelineView;
namespace linetester {
struct VcdStart;
}  // namespace linetester

// The timeline's own window, opened from the port menu: the traces
// (timeline_view.h), a row of buttons (pause, zoom in and out, "Save as
// VCD…"), the time between the cursors and the pulse meter's figures for
// the pulses between them. The main window's layout is left as it is.
class TimelineWindow : public QWidget {
    Q_OBJECT

public:
    explicit TimelineWindow(QWidget* parent = nullptr);

    // The history starts from the lines' levels now.
    void start(const linetester::VcdStart& start, bool portOpen);
    // Every change the window takes, at its tick: appended, nothing drawn.
    void note(const port_change& change);
    // The port opened with the lines at start's levels, or closed.
    void portOpened(const linetester::VcdStart& start);
    void portClosed();

    TimelineView* view() const { return view_; }
    // "Between the cursors: 12.345 ms", or how to set them.
    QString cursorText() const;
    // The pulse meter's figures for the pulses between the cursors, a line
    // each.
    QString pulseText() const;
    // Writes the history as a VCD file; empty when written, otherwise why not.
    QString saveVcdTo(const QString& path) const;

private:
    void addButtons(class QBoxLayout* layout);
    void cursorsMoved();
    void askForVcdFile();

    TimelineView* view_;
    QPushButton* pause_ = nullptr;
    QLabel* cursors_;
    QLabel* pulses_;
};
