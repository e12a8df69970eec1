#pragma once

#include <sys/stat.h>

#include <string>

// The rules for writing a file that no other user may redirect, shared by
// the change log (--log), the VCD file (--vcd) and the remembered port: what stands at the name
// is looked at without following a link, and a folder another user could
// change is refused rather than guessed at. Reasons are words for a user.
namespace linetester {

// What stands at a name where it is no regular file, in words ("it is a
// symbolic link", "it is a pipe (FIFO)"); empty for a regular file.
std::string notARegularFile(mode_t mode);

// Whether a user other than this one and root could replace what the
// folder (as stat gave it) holds at a name: the folder is theirs, or they
// may write it. In a sticky folder (/tmp) only the owner of what stands
// there may replace it, so there (nothing: a new name) is weighed too:
// it must be this user's, with no other name.
bool othersCanReplace(const struct stat& folder, const struct stat* there);

// A descriptor to write path from its start, or -1 with *whyNot set to the
// reason alone ("it is a symbolic link"): the files the user names (--log,
// --vcd). What is there is looked at without opening it (opening a tty or a
// tape has effects of its own); where nothing is, the file is created with
// O_EXCL. It is opened without following a link, without waiting on a FIFO
// and without becoming the controlling terminal, and checked again through
// the descriptor (it may have been replaced in between) before it is
// emptied. Root is refused a name another user could have prepared.
int openFileToWrite(const std::string& path, std::string* whyNot);

// Replaces folder/name with bytes whole (a new file renamed over it), where
// folder is base/sub: base and sub are opened without following a link
// (sub made where it is missing), and neither they nor what stands at name
// may be another user's to change, base's own folder included. Empty when
// written; otherwise why not, in words.
std::string replaceOwnFile(const std::string& base, const std::string& sub, const std::string& name,
                           const std::string& bytes);

}  // namespace linetester
