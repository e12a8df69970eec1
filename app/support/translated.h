#pragma once

#include <QCoreApplication>
#include <QString>
#include <string>

namespace linetester {

// The texts of one part of the program in the user's language, through Qt's
// translation system: the one way app/ translates outside a QObject's tr().
//
//     const linetester::Texts say("WiringReport");
//     say(QT_TRANSLATE_NOOP("WiringReport", "%1 not switched"), name)
//
// english is marked with QT_TRANSLATE_NOOP in the same context where it is
// written, so that lupdate finds it. The parts fill %1, %2, ... all at once:
// a part that holds "%2" itself (a path) stays as it is.
class Texts {
public:
    explicit constexpr Texts(const char* context) : context_(context) {}

    template <typename... Parts>
    QString operator()(const char* english, const Parts&... parts) const {
        const QString text = QCoreApplication::translate(context_, english);
        if constexpr (sizeof...(parts) == 0)
            return text;
        else
            return text.arg(asText(parts)...);
    }

private:
    static const QString& asText(const QString& part) { return part; }
    static QString asText(const std::string& part) { return QString::fromStdString(part); }

    const char* context_;
};

}  // namespace linetester
