#include "status_line.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <climits>

namespace {

// Room at the right end for the drop-down arrow.
constexpr int kArrowWidth = 14;

// A word that names a file or device: "/dev/ttyUSB0", "/dev/serial/by-id/...:".
bool isPath(const QString& word) { return word.size() > 1 && word.contains(QLatin1Char('/')); }

}  // namespace

StatusLine::StatusLine(QWidget* owner, const TBounds& bounds) : QLabel(owner) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setTextFormat(Qt::PlainText);
    // From the top: a text of one line and one of three start alike.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
    setFocusPolicy(Qt::StrongFocus);
    setIndent(3);
    setContentsMargins(0, 1, kArrowWidth, 0);
    setCursor(Qt::PointingHandCursor);
    // The text takes the palette's window text colour, drawn over the form's
    // own background: readable in a light and in a dark theme alike.
    setAutoFillBackground(false);
    setGeometry(bounds.rect());
}

void StatusLine::SetCaption(const QString& caption, const QString& compact) {
    if (caption == caption_ && compact == compact_) return;
    caption_ = caption;
    compact_ = compact;
    setAccessibleName(caption);
    setToolTip(caption);
    fit();
}

void StatusLine::SetDescription(const QString& description) {
    setAccessibleDescription(description);
}

int StatusLine::room() const { return std::max(contentsRect().width() - 2 * indent(), 0); }

bool StatusLine::fits(const QString& text) const {
    const QFontMetrics metrics = fontMetrics();
    const int lines = std::max(contentsRect().height() / metrics.lineSpacing(), 1);
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, room(), INT_MAX / 2), Qt::TextWordWrap, text);
    return needed.width() <= room() && needed.height() <= lines * metrics.lineSpacing();
}

// The paths lose their middles, all to the same longest width, as little as
// makes the text fit.
std::optional<QString> StatusLine::withShortPaths(const QString& text) const {
    if (fits(text)) return text;
    const QFontMetrics metrics = fontMetrics();
    const QStringList words = text.split(QLatin1Char(' '));
    if (std::none_of(words.begin(), words.end(), isPath)) return std::nullopt;
    const auto withPathsUpTo = [&](int width) {
        QStringList shown;
        for (const QString& word : words)
            shown << (isPath(word) ? metrics.elidedText(word, Qt::ElideMiddle, width) : word);
        return shown.join(QLatin1Char(' '));
    };
    int shortest = metrics.horizontalAdvance(QStringLiteral("/dev/…0:"));
    int longest = room();
    if (!fits(withPathsUpTo(shortest))) return std::nullopt;
    while (shortest < longest) {  // the widest that fits
        const int middle = (shortest + longest + 1) / 2;
        if (fits(withPathsUpTo(middle)))
            shortest = middle;
        else
            longest = middle - 1;
    }
    return withPathsUpTo(shortest);
}

// The whole caption, its paths shortened if need be; then the compact form;
// only a text that still does not fit is cut at its end.
void StatusLine::fit() {
    for (const QString& text : {caption_, compact_})
        if (!text.isEmpty())
            if (const std::optional<QString> fitting = withShortPaths(text))
                return setText(*fitting);
    const QString& shortest = compact_.isEmpty() ? caption_ : compact_;
    qsizetype kept = 0, tooMany = shortest.size();
    while (kept + 1 < tooMany) {  // the longest start that fits with "…"
        const qsizetype middle = (kept + tooMany) / 2;
        if (fits(shortest.left(middle) + QChar(0x2026)))
            kept = middle;
        else
            tooMany = middle;
    }
    setText(shortest.left(kept) + QChar(0x2026));
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick) {
        OnClick(this);
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void StatusLine::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (OnClick && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
                    key == Qt::Key_Down)) {
        OnClick(this);
        return;
    }
    QLabel::keyPressEvent(event);
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void StatusLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) fit();
}

// The arrow says that a click opens a menu; the focus frame, that the
// keyboard is here.
void StatusLine::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    QStyleOption arrow;
    arrow.initFrom(this);
    const int side = std::min(kArrowWidth - 4, height() - 2 * frameWidth());
    arrow.rect = QRect(width() - frameWidth() - kArrowWidth + 2, (height() - side) / 2, side, side);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
    if (!hasFocus()) return;
    // Drawn here rather than by the style, which draws it only after a key
    // moved the focus.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}
