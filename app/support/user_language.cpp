#include "user_language.h"

#include <libintl.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>

namespace {

// Where a build keeps a catalogue beside the program, then where an
// installation keeps it below its share folder.
QStringList placesFor(const QString& buildFolder, const QString& shareFolder) {
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder + QLatin1Char('/') + buildFolder,
            programFolder + QStringLiteral("/../share/") + shareFolder};
}

void loadQtCatalogue(const QString& name, const QStringList& folders) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : folders)
        if (translator->load(QLocale(), name, QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    delete translator;
}

// gettext reads <folder>/<language>/LC_MESSAGES/linetester-port.mo.
void bindLibraryCatalogue() {
    for (const QString& folder : placesFor(QStringLiteral("locale"), QStringLiteral("locale"))) {
        if (!QDir(folder).exists()) continue;
        bindtextdomain(kLibraryTextDomain, QDir(folder).canonicalPath().toLocal8Bit().constData());
        bind_textdomain_codeset(kLibraryTextDomain, "UTF-8");
        return;
    }
}

}  // namespace

void useUserLanguage() {
    // QCoreApplication sets the C library's locale from the environment
    // too; said here, since gettext follows it and nothing else should.
    std::setlocale(LC_MESSAGES, "");
    bindLibraryCatalogue();
    loadQtCatalogue(
        QStringLiteral("linetester"),
        placesFor(QStringLiteral("translations"), QStringLiteral("linetester/translations")));
    // Qt's own words in its dialogs ("Cancel"), where they are installed.
    loadQtCatalogue(QStringLiteral("qtbase"), {QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
}
