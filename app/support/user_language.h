#pragma once

// The user's language for every text the program and its port library show.
// English is the source; a catalogue for the language LANG (or LC_ALL,
// LC_MESSAGES, LANGUAGE) names is taken from beside the program in a build
// folder (translations/, locale/) or from the installed share folder. Texts
// with no catalogue stay English. The window's captions are not translated.
//
// Called once a Qt application object exists, before any text is made.
void useUserLanguage();

// The port library's gettext domain (port/common/words.h): its sentences, and
// the answer to how its language writes the system's error words.
inline constexpr char kLibraryTextDomain[] = "linetester-port";
