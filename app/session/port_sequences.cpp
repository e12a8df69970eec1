#include "port_sequences.h"

#include "port.h"
#include "port_choice.h"

namespace {

const char kPortSettings[] = "COM1:9600,N,8,1";

// Set by the close sequence, cleared when a port is opened again: all the exit
// handler needs to know.
bool outputsLeftOff = false;

}  // namespace

const char* PortSettingsText() { return kPortSettings; }

std::string_view PortName() {
    const std::string_view settings = kPortSettings;
    return settings.substr(0, settings.find(':'));
}

void SwitchOutputsOff() {
    RTS(0);
    DTR(0);
    TXD(0);
}

void OpenPortWithOutputsOff() {
    if (!anyPortChosen()) return;  // the user chooses one first
    OPENCOM(kPortSettings);
    SwitchOutputsOff();
    outputsLeftOff = false;
}

void LeaveOutputsOff() {
    SwitchOutputsOff();
    outputsLeftOff = true;
}

extern "C" void LeaveOutputsOffAtExit() {
    if (outputsLeftOff) return;
    LeaveOutputsOff();
}
