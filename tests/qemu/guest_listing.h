#pragma once

#include <set>
#include <string>
#include <vector>

// What the rigs' guest programs read about the guest's serial ports apart
// from the program under test (straight from sysfs), and the program's own
// listing: the real linetester run with --list while every open in /dev is
// watched.

// The ttyS ports the kernel made, by whether its serial core found a UART at
// their address: sysfs type 0 means none.
void ttySPorts(std::set<std::string>& withUart, std::set<std::string>& withoutUart);

// A USB adapter as sysfs describes it: the tty's device is the serial port of
// a USB interface of the adapter.
struct AdapterInSysfs {
    std::string maker, model, serial, usbId;
};
AdapterInSysfs adapterInSysfs(const std::string& ttyName);

// "a b c", or "none".
std::string joined(const std::set<std::string>& names);

// Where the rigs' initramfs keeps the program itself (build-initramfs.sh -x).
constexpr char kProgramInGuest[] = "/rig/linetester";

struct ListingRun {
    std::vector<std::string> lines;   // its standard output
    int status = -1;                  // exit status, -1 when it did not exit
    std::vector<std::string> opened;  // files opened in /dev meanwhile
};
// Runs linetester with these arguments and waits for it, watching /dev;
// throws when it cannot start.
ListingRun runProgram(const std::vector<std::string>& arguments);
// Runs "linetester --list".
ListingRun runProgramListing();

// The line of the listing that starts with device, empty when none does.
std::string listedLine(const ListingRun& run, const std::string& device);
// The row "linetester --list opens nothing in /dev".
void reportListingOpensNothing(const ListingRun& run);
