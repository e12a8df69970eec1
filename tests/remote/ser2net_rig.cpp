/*
 * Runs a real ser2net on a local TCP port in front of a pty, for tests that need a live RFC 2217
 * server. The constructor gets the binary, sets up the pty and its modem lines, picks a port and
 * writes the configuration. start() looks for foreign ser2net processes, launches the child and
 * polls the port until it answers; stop() kills it. Port, pty and configuration outlive stop(), so
 * a later start() serves the same address again.
 */
#include "ser2net_rig.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "read_file.h"
#include "wait_until.h"

namespace remotetest {
namespace {

// Returns what the command printed, without trailing newlines so that it can serve as a path. A
// command that cannot be run or exits with an error gives an empty string, even if it printed
// something.
std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (::pclose(pipe) != 0) return "";
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// A port free now on 127.0.0.1 (the kernel's choice).
int freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets bind choose one; getsockname reads it back in network byte
    // order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return ok;
}

}  // namespace

Ser2netRig::Ser2netRig(bool loopback) : loopback_(loopback) {
    folder_ = commandOutput("bash " FETCH_SER2NET " 2>/dev/null");
    if (folder_.empty()) throw std::runtime_error("fetch-ser2net.sh failed");
    pty_ = std::make_unique<testsupport::PtyPlug>(dir_.file("ttyREMOTE"));
    modem_ = std::make_unique<testsupport::FakeModem>(dir_.path());
    port_ = freePort();
    // Written once, for every start(). The temporary stream closes at the end of its statement, so
    // the file is complete before ser2net reads it. kickolduser lets a new connection displace one
    // still held.
    config_ = dir_.file("ser2net.yaml");
    std::ofstream(config_) << "connection: &remote\n"
                           << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port_ << "\n"
                           << "  connector: serialdev," << pty_->devicePath() << ",9600n81,local\n"
                           << "  options:\n"
                           << "    kickolduser: true\n";
}

// Runs before the members are destroyed, so ser2net is gone before its pty and folder are.
Ser2netRig::~Ser2netRig() { stop(); }

std::string Ser2netRig::foreignSer2net(const std::string& ownConfig) {
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        // Only the all-digit entries of /proc are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm = testsupport::readWholeFile(entry.path().string() + "/comm");
        if (comm.rfind("ser2net", 0) != 0) continue;
        // The kernel separates the arguments with NUL bytes; as spaces they let " -c " and the
        // path be found in one search.
        std::string command = testsupport::readWholeFile(entry.path().string() + "/cmdline");
        for (char& c : command)
            if (c == '\0') c = ' ';
        // Another rig's ser2net (a test running beside this one) has a
        // configuration of its own in a test folder, as this one has.
        const bool ours = command.find(" -c " + ownConfig) != std::string::npos;
        // The file name is searched for from the folder's position on, so one earlier in the
        // command line does not count.
        const auto config = command.find(" -c /tmp/linetester-test-");
        const bool anotherRigs = config != std::string::npos &&
                                 command.find("/ser2net.yaml", config) != std::string::npos;
        if (!ours && !anotherRigs) found += pid + ": " + command + "\n";
    }
    return found;
}

void Ser2netRig::start() {
    const std::string foreign = foreignSer2net(config_);
    if (!foreign.empty())
        throw std::runtime_error("a ser2net without this test's configuration runs:\n" + foreign);
    testsupport::ChildOptions options;
    options.program = folder_ + "/ser2net";
    options.arguments = {"-n", "-u", "-P", dir_.file("ser2net.pid"), "-c", config_};
    options.environment = modem_->environment(pty_->devicePath(), loopback_);
    server_ = std::make_unique<testsupport::ChildProcess>(options);
    if (!testsupport::waitUntil([&] { return accepts(port_); }, std::chrono::seconds(5)))
        throw std::runtime_error("ser2net did not listen: " + server_->standardError());
    // The probe's own connection made ser2net open and close the pty: give
    // it a moment to put the lines back before a test looks at them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void Ser2netRig::stop() {
    // Nothing to do before a start() or after an earlier stop(), so the destructor can call this
    // in either case.
    if (!server_) return;
    ::kill(server_->pid(), SIGKILL);
    // Waits for the killed process to end before its handle is dropped, so that a following
    // start() does not meet it still holding the port.
    server_->waitForExit(std::chrono::seconds(5));
    server_.reset();
}

}  // namespace remotetest
