#pragma once

#include <QByteArray>
#include <QString>

// Which device COM1 is. The port library takes it from the variable
// PORT_COM1 (COM1 is /dev/ttyS0 without it), so choosing a device means
// setting that variable in this process before OPENCOM.

// The device COM1 stands for now: PORT_COM1, or /dev/ttyS0.
QByteArray currentPortDevice();
// Makes device ("loopback" included) the one the next OPENCOM opens as COM1.
void usePortDevice(const QByteArray& device);
// The simulated loopback plug's device name.
QByteArray loopbackDevice();
// Opens device as COM1 with the start sequence, closing the port in use (the
// caller has run its close sequence), and remembers it for the next start
// once it has opened; says so on standard error when it cannot be remembered.
void openPortOn(const QByteArray& device);

// The device last chosen in the window, empty when none was, byte for byte
// as it was remembered. Kept per user in
// $XDG_CONFIG_HOME/linetester/linetester.conf (~/.config without it). The
// file is read only when it is a regular file under 64 KB holding settings
// that name a port; anything else is ignored, said on standard error and
// kept for the status line (rememberedPortProblem).
QByteArray rememberedPortDevice();
// Why the remembered port could not be read at the last try, empty when it
// could: "the remembered port could not be read: it is no regular file (...)".
QString rememberedPortProblem();
// Remembers device for the next start; false when the file cannot be
// written, *whyNot saying why ("it is a symbolic link").
bool rememberPortDevice(const QByteArray& device, QString* whyNot = nullptr);
// The device a settings file's bytes name, empty for none; *problem says why
// where the bytes are no settings text (then nothing is taken from them).
QByteArray rememberedDeviceInText(const QByteArray& bytes, QString* problem);
// The pulse width last set in the window ("[pulse]", "width_ms=100"), kept in
// the same file and read through the same checks; empty when none is or the
// file cannot be read. rememberPulseWidth keeps the file's other lines.
QByteArray rememberedPulseWidth();
bool rememberPulseWidth(const QByteArray& width, QString* whyNot = nullptr);
// Where the choice is kept, for messages.
QString rememberedPortFile();
// Remembers device once it has opened as COM1 (looked at every 100 ms while
// the program runs), so that a name that never opens, a typo, does not come
// back at every start. Given up when the port fails or another device is
// chosen; kept waiting while the device is absent or lost.
void rememberOnceOpen(const QByteArray& device);

// How the user may name COM1's device: a device node by its whole path
// ("/dev/ttyUSB0"); a name the port library gives a meaning of its own
// ("loopback", a network address "host:port"); or a relative name, which
// would be looked for in whatever folder the program was started in.
enum class DeviceNameKind { Empty, Path, LibraryName, Relative };
DeviceNameKind kindOfDeviceName(const QByteArray& device);
// True for a device node's whole path, which can be looked for in /dev.
bool namesDeviceNode(const QByteArray& device);

// Sets PORT_COM1 for this run, first match wins: the device named on the
// command line, PORT_COM1 as the program found it, the remembered choice.
// With none of them COM1 stays /dev/ttyS0, unless a remembered choice is
// there but cannot be used (rememberedPortProblem): then no port is chosen.
void choosePortAtStart(const QByteArray& commandLineDevice);
// False while no port is chosen (choosePortAtStart), until usePortDevice:
// nothing is opened then, and the window invites the user to choose.
bool anyPortChosen();
