/*
 * Compares two views of the guest's serial ports: sysfs read directly, and linetester run as a
 * child process. runProgram() does the main work: it collects the child's output through a pipe
 * while an OpenWatch notes files opened in the device folders, then hands back lines, exit status
 * and opened paths in one ListingRun. The listing helpers work on that result and start nothing
 * themselves.
 */
#include "guest_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "../support/open_watch.h"
#include "rig_report.h"

extern char** environ;

void ttySPorts(std::set<std::string>& withUart, std::set<std::string>& withoutUart) {
    DIR* folder = ::opendir("/sys/class/tty");
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind("ttyS", 0) != 0) continue;
        std::string type;
        std::ifstream("/sys/class/tty/" + name + "/type") >> type;
        (type == "0" ? withoutUart : withUart).insert("/dev/" + name);
    }
    ::closedir(folder);
}

namespace {

std::string sysfsText(const std::string& path) {
    std::string text;
    std::getline(std::ifstream(path), text);
    return text;
}

}  // namespace

AdapterInSysfs adapterInSysfs(const std::string& ttyName) {
    // The path goes through the device link first, so the two ".." climb from the serial port to
    // its USB interface, then to the adapter holding these files.
    const std::string usbDevice = "/sys/class/tty/" + ttyName + "/device/../../";
    return {sysfsText(usbDevice + "manufacturer"), sysfsText(usbDevice + "product"),
            sysfsText(usbDevice + "serial"),
            sysfsText(usbDevice + "idVendor") + ":" + sysfsText(usbDevice + "idProduct")};
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text.empty() ? "none" : text;
}

ListingRun runProgram(const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    // With O_CLOEXEC the child keeps just the copy made by dup2 as its standard output; both
    // original ends close when it starts.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);

    ListingRun run;
    // Set up before the spawn, so that files opened right at the child's start are noted too.
    testsupport::OpenWatch watch({"/dev", "/dev/pts", "/dev/serial/by-id"});
    std::vector<std::string> words{"linetester"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of words, which must stay unchanged until the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, kProgramInGuest, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        throw std::runtime_error(std::string("cannot start ") + kProgramInGuest + ": " +
                                 std::strerror(spawned));
    }
    std::string output;
    char buffer[1024];
    // Reading ends at 0, which comes only once every write end is closed, the parent's included.
    // It is done before waitpid, since a child facing a full pipe would never exit.
    for (ssize_t length; (length = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (length > 0)
            output.append(buffer, std::size_t(length));
        else if (errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // A child ended by a signal leaves the status at -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.opened = watch.takeOpenedFiles();
    // "a\nb\n" gives "a" and "b", with no empty line at the end; a last line without a newline is
    // kept.
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        run.lines.push_back(output.substr(at, end - at));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    for (const std::string& line : run.lines)
        std::printf("guest: %s: %s\n", arguments.empty() ? "linetester" : arguments[0].c_str(),
                    line.c_str());
    return run;
}

ListingRun runProgramListing() { return runProgram({"--list"}); }

std::string listedLine(const ListingRun& run, const std::string& device) {
    // The space keeps "/dev/ttyS1" from matching the line of "/dev/ttyS10".
    for (const std::string& line : run.lines)
        if (line.rfind(device + " ", 0) == 0 || line == device) return line;
    return {};
}

void reportListingOpensNothing(const ListingRun& run) {
    std::string openedText;
    for (const std::string& path : run.opened) openedText += " " + path;
    reportRow(run.opened.empty(), "linetester --list opens nothing in /dev",
              "it opened" + openedText);
}
