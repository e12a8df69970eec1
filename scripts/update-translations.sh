#!/usr/bin/env bash
# Brings the translation files up to date with the sources: every text the
# program shows through Qt's tr()/QCoreApplication::translate (app/, toolkit/)
# into translations/linetester_LANG.ts, and every sentence the port library
# shows through port::words() into po/linetester-port.pot and po/LANG.po.
# New texts arrive untranslated ("unfinished" in the .ts, an empty msgstr in
# the .po); texts gone from the sources are dropped. Translate them with
# Qt Linguist (linguist translations/linetester_de.ts) and any .po editor,
# or by hand, then build: the build makes the .qm and .mo files.
# Needs qt6-l10n-tools and gettext (scripts/install-deps.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."

lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
for ts in translations/linetester_*.ts; do
    "$lupdate" -silent -no-obsolete -locations none app toolkit -ts "$ts"
done

# The library's sentences: port::words("...") is the keyword, with the
# printf placeholders marked for msgfmt -c to check.
find port -name '*.cpp' -o -name '*.h' | LC_ALL=C sort |
    xgettext --from-code=UTF-8 --language=C++ --keyword= --keyword=words \
        --flag=words:1:c-format --add-comments=TRANSLATORS: --no-location --sort-output \
        --package-name=linetester --msgid-bugs-address=maintainers@users.noreply.c-seed-f48f816e.example \
        --files-from=- --output=po/linetester-port.pot.new
# Kept as it was when only its date would change, so the file changes with
# the texts alone.
if [[ -f po/linetester-port.pot ]] &&
    diff -q <(grep -v '^"POT-Creation-Date:' po/linetester-port.pot) \
        <(grep -v '^"POT-Creation-Date:' po/linetester-port.pot.new) >/dev/null; then
    rm po/linetester-port.pot.new
else
    mv po/linetester-port.pot.new po/linetester-port.pot
fi
for po in po/*.po; do
    msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-location --sort-output \
        "$po" po/linetester-port.pot
done
