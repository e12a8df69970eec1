#ifndef LINETESTER_PORT_H
#define LINETESTER_PORT_H

/*
 * The serial line library: opens one serial port and switches or reads its
 * RS-232 control lines one at a time. Every later call acts on the port the
 * last OPENCOM opened.
 *
 * No call waits on the device. The port is opened, configured, switched,
 * read, watched for loss and closed by a thread of the library's own; a line
 * call hands its work over and returns within a millisecond whatever the
 * device does (slow, stuck, pulled out, coming back). What the device really
 * did is learnt afterwards through PORTSTATE, PORTTEXT and LEVEL. The inputs
 * are read on that thread too, once a millisecond (see CTS): CTS, DCD, DSR,
 * RI and LEVEL give its last reading and never read the device on the
 * caller's thread, since a status read that was quick a thousand times can
 * block in the driver the next time (a USB transfer lost, a driver holding
 * its lock). (The benchmarks build a baseline of this library that makes a
 * status read on the caller's thread at every line read, to measure what
 * this gains; it is not installed.)
 *
 * The port is taken for this program alone: flock on the device, the tty's
 * exclusive mode, and a UUCP lock file ("LCK..ttyUSB0" in /run/lock, or the
 * folder PORT_LOCK_DIR names) that minicom, picocom and Qt programs honour.
 * A port another program holds in any of these ways is refused, naming the
 * holder where its lock file tells ("in use by minicom (pid 4242)"); a lock
 * file whose process has ended is stale and ignored. Our lock file is
 * removed whenever the port is closed, lost, opened again, and at exit.
 *
 * Only serial ports are opened: the terminal of the session (/dev/tty), the
 * console, /dev/ptmx and pty masters, virtual consoles and anything that is
 * not a tty are refused and say why. The path is opened exactly as given
 * (a /dev/serial/by-id link is followed by the kernel).
 *
 * When the process ends the ordinary way (exit, return from main) the
 * switches still under way are made and the port is closed. A process that
 * is killed (SIGKILL) cannot do that; the kernel then closes the device, and
 * since the library leaves HUPCL on, the driver drops DTR and RTS at that
 * last close. A held break ends with the close as well.
 *
 * All functions may be called from one thread at a time (the program's user
 * interface thread); none of them is safe to call from a signal handler.
 *
 * The texts meant for a person (PORTTEXT, the lines on standard error) are
 * written in English and translated with gettext, domain "linetester-port",
 * in the language of the process's LC_MESSAGES locale, each sentence whole.
 * The library stays free of Qt; the program binds the domain to its
 * catalogues (bindtextdomain) before OPENCOM. Without a catalogue the texts
 * stay English. The listing's texts are the system's (sysfs, by-id names)
 * and are not translated.
 */

#include <stdint.h>

#if defined(PORT_BUILDING_LIBRARY)
#define PORT_API __attribute__((visibility("default")))
#else
#define PORT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Opening the port and the seven lines
 * ------------------------------------------------------------------------ */

/*
 * Opens the port named by "PORT:BAUD,PARITY,DATABITS,STOPBITS", for example
 * "COM1:9600,N,8,1". COMn is /dev/ttyS<n-1> unless the environment variable
 * PORT_COMn names another device, or "loopback" for a simulated loopback plug,
 * or "rfc2217://HOST:PORT" (an IPv6 address in brackets) for a serial port
 * served over the network by an RFC 2217 server such as ser2net.
 *
 * A remote port is looked up, connected and negotiated on the library's
 * thread; a server that refuses the settings, COM-PORT-OPTION, or does not
 * finish the negotiation within 2 s gives PORT_FAILED, one that cannot be
 * reached PORT_WAITING ("COM1: cannot reach rfc2217://HOST:PORT: connection
 * refused — trying again at least every 4 s"; standard error gets the words
 * before the dash, once). Its inputs are what the server last reported
 * (NOTIFY-MODEMSTATE), -1 until its first report; a delta bit without a
 * change of level counts as a pulse (CHANGESCOUNTED 1), read as soon as it
 * arrives. A switch reaches its line once the server acknowledged it; the
 * switches are sent as they are made, without waiting for the answers
 * before, so reports and the heartbeat go on while an answer is awaited,
 * and each answer is matched to its request. A request for DTR's state every
 * second is the heartbeat: unanswered for 2 s, the port is
 * PORT_NOT_ANSWERING with its inputs -1; a connection the server closes or
 * resets is a lost device, connected again every half second.
 * A port opened before is first closed with its outputs as they are.
 *
 * Returns 1 when the port is open with exactly those settings, read back from
 * the driver, and 0 otherwise: malformed text, a device that cannot be opened
 * or that refused a setting, or one that did not answer in time. The reason
 * goes to standard error (one line) and to PORTTEXT. A device that does not
 * exist yet is looked for every half second (PORT_WAITING), as a device that
 * was pulled out is; OPENCOM then returns 0 and the port opens by itself when
 * the device appears, with the levels switched meanwhile, in the order they
 * were switched.
 *
 * Settings are applied with termios (any whole rate, through termios2 where
 * no B constant exists) and read back: a rate the driver did not take within
 * 2 %, or framing it did not take, is refused with what was asked and what
 * the driver set ("asked for 250000 8N1, the driver set 9600 8N1"); so is a
 * rate a built-in UART's divisor cannot make. A pty takes 8 data bits without
 * parity only.
 *
 * OPENCOM is the one call that waits, and for a bounded time: at most 0.1 s
 * for the port opened before to be closed, and at most 0.25 s for the new
 * device to be opened and configured. A port opened before whose device is
 * stuck is left to close by itself when the driver lets go; a device that has
 * not answered in time gives 0 with PORT_OPENING ("COM1: opening ...: the
 * device has not answered yet") and opens by itself if it does later.
 */
PORT_API int OPENCOM(const char* settings);

/*
 * Closes the port the last OPENCOM opened, once the switches still queued are
 * made (a caller's close sequence comes first): the device, its lock and its
 * lock file are given back, so another program can take it. PORTSTATE is then
 * PORT_CLOSED and PORTTEXT says so ("COM1: /dev/ttyUSB0 closed"); the lines
 * read -1 until OPENCOM opens a port again. Waits at most 0.1 s, as OPENCOM
 * does for the port it closes; a device stuck in the driver is closed by
 * itself when the driver lets go.
 */
PORT_API void CLOSECOM(void);

/*
 * Outputs: 1 switches the line on, 0 off. TXD on holds a break (space level).
 * The switch is made on the library's thread; the call waits at most 0.3 ms
 * for it, so LEVEL is usually right when it returns; LEVEL tells when it
 * reached the line, PORTTEXT why it did not (said once per distinct failure
 * on standard error). The level asked for is remembered and driven again
 * onto a device that comes back after being pulled out ("device back" only
 * once every line took it; otherwise the device is tried again later).
 */
PORT_API void DTR(int on);
PORT_API void RTS(int on);
PORT_API void TXD(int on);

/*
 * DTR and RTS switched together, in one call to the driver (TIOCMGET, then
 * TIOCMSET with every other modem-control bit as it was), so that no moment
 * has one of them switched and the other not: what an ESP32's boot circuit,
 * wired to both, needs (esptool's UnixTightReset). 1 switches a line on, 0
 * off; otherwise as DTR and RTS: each line's LEVEL tells when it reached the
 * line, and each switch is a change of its own (NEXTCHANGE) with the same
 * stamp. A remote port sends the two as two requests, one after the other.
 */
PORT_API void DTRRTS(int dtr, int rts);

/*
 * Inputs: exactly 1 while the line is active, another value otherwise:
 * 0 when inactive, -1 when there is no fresh reading (port not open, device
 * lost or not answering, or a device that cannot report its lines). Where the
 * driver can wake a thread the moment an input changes (TIOCMIWAIT: the 8250
 * and its kin, cdc_acm, pl2303, ch341), a thread of the library sleeps in that
 * wait and the inputs are read as soon as it wakes, and for 10 ms after; at
 * steady inputs nothing is read (on an 8250, every 125 ms: RI going on wakes
 * no wait). Elsewhere (ftdi_sio, whose wait wakes only with the status the
 * adapter sends every 16 ms; cp210x, which has none) the inputs are read every
 * millisecond. Either way a reading is at most 1 ms plus one status read old;
 * a status read under way for more than 50 ms makes every input -1 and the
 * state PORT_NOT_ANSWERING. A device counts as lost when a call fails with
 * EIO, ENXIO, ENODEV or EPROTO, or it hangs up.
 *
 * For tests only: the environment variable PORT_READ_INTERVAL_MS (1 to 10000,
 * read at OPENCOM) sets reads that many milliseconds apart instead of 1, and
 * no wait in the driver, so that a test can drive pulses that fall between
 * two reads.
 */
PORT_API int32_t CTS(void);
PORT_API int32_t DCD(void);
PORT_API int32_t DSR(void);
PORT_API int32_t RI(void);

/* ------------------------------------------------------------------------
 * What the port is doing, for a window that shows it honestly
 * ------------------------------------------------------------------------ */

/* The lines, for the functions that take one. */
enum {
    PORT_DTR = 1,
    PORT_RTS = 2,
    PORT_TXD = 3,
    PORT_CTS = 4,
    PORT_DCD = 5,
    PORT_DSR = 6,
    PORT_RI = 7
};

/* What the port is doing (PORTSTATE). */
enum {
    PORT_CLOSED = 0,       /* OPENCOM not called, or its text was malformed */
    PORT_OPENING = 1,      /* the device is being opened and configured */
    PORT_OPEN = 2,         /* open with the settings asked for */
    PORT_FAILED = 3,       /* cannot be opened (permission, in use, settings
                              refused, not a serial port); not tried again,
                              except a port in use by a program whose lock
                              file names it: its lock file is read every
                              half second (the device is not opened) and the
                              port opens by itself once that program has
                              ended */
    PORT_WAITING = 4,      /* the device does not exist (yet); looked for
                              every half second */
    PORT_LOST = 5,         /* the device went away; looked for every half
                              second and given the commanded levels back */
    PORT_NOT_ANSWERING = 6 /* open, but a status read has been under way for
                              more than 50 ms; inputs read as -1 */
};

/* The port's state now, one of PORT_CLOSED to PORT_NOT_ANSWERING. */
PORT_API int32_t PORTSTATE(void);

/*
 * The port's state in words a user can act on, for a status line. While the
 * port is open: which port, device, description and settings it is, for
 * example "COM1 /dev/ttyUSB0 · FT232R USB UART · 9600 8N1", followed by the
 * latest failure of a switch if there is one ("DTR not switched: this device
 * has no modem control lines"). Otherwise why it is not open, with the same
 * words as the line on standard error ("COM1: cannot open /dev/ttyUSB0:
 * permission denied; ...", "COM1: no such device /dev/ttyUSB0 — waiting for
 * it to appear", "COM1: device lost: ...").
 *
 * The text is UTF-8 with no control characters. Copies at most size - 1
 * bytes and a terminating zero into text (nothing when size is 0) and
 * returns the length of the whole text, so a caller can tell it was cut.
 */
PORT_API int32_t PORTTEXT(char* text, int32_t size);

/*
 * A number that changes whenever PORTSTATE or PORTTEXT would answer
 * differently, so a caller polling every millisecond fetches the text only
 * when there is something new.
 */
PORT_API uint32_t PORTSERIAL(void);

/*
 * The level of a line as it really is: for an output, 1 or 0 as the device
 * has it, -1 before the first switch has reached the line, when a switch
 * failed or when the port is not open. A switch under way changes it only
 * once it has reached the line (on a remote port, once the server has
 * acknowledged it): until then it keeps the level the line had. For an
 * input, what CTS, DCD, DSR or RI return.
 * Any other line gives -1.
 */
PORT_API int32_t LEVEL(int32_t line);

/*
 * Whether the open port's driver really reports an input line (PORT_CTS to
 * PORT_RI): 1 when it does, 0 when the kernel driver that sysfs names for the
 * port makes that level up instead of learning it from the device, -1 for any
 * other line or while no port is open (also while it is lost or waiting).
 * The one such driver known is cdc_acm (/dev/ttyACM*, the USB class most
 * boards speak), which always reports CTS on: its CTS has no reading. An
 * input that is not reported reads -1 from CTS, DCD, DSR, RI and LEVEL
 * whatever the driver says, counts no changes and queues none, so a window
 * can show it as "not reported" rather than off or missing.
 *
 * Copies the driver's name as sysfs gives it ("cdc_acm", "ftdi_sio",
 * "serial8250"; empty where sysfs names none, a pty's for one) into driver
 * as PORTTEXT copies its text: at most size - 1 bytes and a terminating zero
 * (nothing when driver is NULL or size is 0). Learnt when the device is
 * opened; no device call, so it returns at once.
 */
PORT_API int32_t LINEREPORTED(int32_t line, char* driver, int32_t size);

/* ------------------------------------------------------------------------
 * The serial ports of this machine
 * ------------------------------------------------------------------------ */

/* One serial port present now (PORTLIST). Texts are zero-terminated UTF-8;
 * a text that is not known is empty. */
struct port_info {
    char device[128];      /* the device node: "/dev/ttyUSB0" */
    char by_id[256];       /* its stable name, "/dev/serial/by-id/usb-..." */
    char description[128]; /* "FT232R USB UART", or the driver's name */
    char maker[64];        /* USB adapters: manufacturer, */
    char model[64];        /* product, */
    char serial[64];       /* serial number */
    char usb_id[10];       /* and vendor:product, "0403:6001" */
};

/*
 * Lists the serial ports present now, from sysfs and /dev/serial/by-id: USB
 * and other adapters, and built-in UARTs only where a UART really is. No
 * device is opened (opening a tty raises DTR and RTS, which resets many
 * boards). Fills at most capacity entries of ports, in the order of their
 * device names, and returns how many ports there are.
 */
PORT_API int32_t PORTLIST(struct port_info* ports, int32_t capacity);

/* ------------------------------------------------------------------------
 * Every change of a line, even one shorter than a read
 * ------------------------------------------------------------------------ */

/*
 * The number of changes of an input line (PORT_CTS to PORT_RI) since the
 * port was opened or the counts were reset; -1 for any other line, for an
 * input the port's driver cannot report (LINEREPORTED) or when no port is
 * open. Where the driver counts edges itself (TIOCGICOUNT), pulses
 * too short for any read are counted as well.
 *
 * The driver's counts are read every 10 ms (the levels at every read): they
 * add up in the driver meanwhile, so a pulse no read saw is still counted,
 * up to 10 ms later, stamped when its count was read. The counts are read
 * before the levels, so an edge that falls between the two is seen by the
 * read first and not taken for a pulse. Where the driver's wait watches the
 * inputs, the counts are read at every read it brings. The 8250 UART
 * counts edges only while a TIOCMIWAIT asks it to: the library's thread
 * that waits keeps one waiting on such a UART too, and ends it at close with
 * the real-time signal SIGRTMAX - 1 (a handler that does nothing is installed
 * for it, where the program has none). The 8250 counts only RI's trailing edge; each
 * count beyond the trailing edges read is one whole pulse. Counts that lag a
 * read edge for more than a second show a driver that does not really count:
 * the reads count from then on (CHANGESCOUNTED 0). The simulated loopback
 * plug counts every edge of its wiring.
 */
PORT_API int32_t CHANGES(int32_t line);

/* 1 when CHANGES comes from the driver's own edge counts, 0 when it comes
 * from the library's reads of the lines. */
PORT_API int32_t CHANGESCOUNTED(void);

/* Sets the change counts of all input lines to 0. */
PORT_API void RESETCHANGES(void);

/* How a change was seen (port_change.how). */
enum {
    PORT_SEEN_READ = 1,     /* a read found the line at the new level */
    PORT_SEEN_COUNTED = 2,  /* the driver counted an edge that no read saw */
    PORT_SEEN_SWITCHED = 3, /* an output switched by this library */
    PORT_SEEN_LOST = 4,     /* the device went away (line 0) */
    PORT_SEEN_BACK = 5      /* the device came back (line 0) */
};

/*
 * One change of one line. Its stamp is when it was seen, which depends on the
 * device: where the driver's wait watches the inputs (see CTS), the moment the
 * wait woke for it (within tens of microseconds of the change on an 8250;
 * on a USB adapter, when its status reached the driver); elsewhere the end of
 * the status read that found it, up to 1 ms plus that read after the change;
 * for a pulse no read saw, when its count was read; for a remote port, when
 * its report arrived; for a switch, when the driver took it (on a remote
 * port, when the server's acknowledgement arrived).
 */
struct port_change {
    int64_t realtime_ns;  /* when it was seen: CLOCK_REALTIME */
    int64_t monotonic_ns; /* the same moment on CLOCK_MONOTONIC */
    int32_t line;         /* PORT_DTR to PORT_RI, 0 for the device itself */
    int32_t level;        /* the new level, 1 or 0 (0 for lost, 1 for back) */
    int32_t how;          /* PORT_SEEN_* */
};

/*
 * Takes the oldest change not taken yet: fills *change and returns 1, or
 * returns 0 when none is waiting. Changes are queued from the moment the port
 * opens (its opening itself is none); a caller that takes none for a long
 * time loses the oldest once thousands are queued. Every switch that reached
 * its line is a PORT_SEEN_SWITCHED change, even one to the level the line
 * had. A pulse no read saw is two PORT_SEEN_COUNTED changes with one stamp,
 * the level reached and then the level returned to. Changes queued before
 * the port is closed or another one opened can still be taken afterwards.
 */
PORT_API int32_t NEXTCHANGE(struct port_change* change);

/*
 * A file descriptor that becomes readable when a change is queued, so that a
 * caller can wake for it (poll, QSocketNotifier) and show it at once rather
 * than at its next look: it is readable from the first change queued after
 * NEXTCHANGE last returned 0, and the NEXTCHANGE that returns 0 again
 * empties it. Do not read, write or close it; it stays the same for the
 * whole process, across ports. -1 where there is none (no descriptor could
 * be made, or the benchmarks' baseline, whose caller reads the lines itself).
 */
PORT_API int32_t CHANGEFD(void);

#ifdef __cplusplus
}
#endif

#endif
