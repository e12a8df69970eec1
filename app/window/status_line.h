#pragma once

#include <QLabel>
#include <functional>
#include <optional>

#include "tcontrol.h"

// The status line: text in a sunken frame that opens a menu when clicked, and
// looks like it: a drop-down arrow at its right end, a pointing cursor, and
// the keyboard focus with a focus frame (Space, Return or Down opens the menu
// as a click does).
//
// The text wraps onto as many lines as the height holds. What does not fit
// is shortened where it hurts least: a device path ("/dev/serial/by-id/...")
// loses its middle first, so the reason at the end stays; only a text that
// still does not fit is cut at its end. The whole text is the tool tip and
// the name a screen reader reads, so nothing is lost to the cut.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    StatusLine(QWidget* owner, const TBounds& bounds);

    QString Caption() const { return caption_; }
    // compact: the same said more briefly, shown when caption does not fit
    // even with its paths shortened; the caption stays the tool tip and the
    // accessible name.
    void SetCaption(const QString& caption, const QString& compact = QString());
    // What the control does, for a screen reader ("Opens the port menu").
    void SetDescription(const QString& description);

    // The text as shown, shortened to fit.
    QString ShownText() const { return text(); }

    // Fires for a click of the left mouse button, or Space, Return or Down
    // while the label has the focus.
    std::function<void(TObject* sender)> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fit();
    bool fits(const QString& text) const;
    // text with its paths shortened as little as makes it fit; nothing when
    // even the shortest paths do not.
    std::optional<QString> withShortPaths(const QString& text) const;
    int room() const;

    QString caption_;
    QString compact_;
};
