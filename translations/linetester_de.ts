<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>ChangeCounterLabel</name>
    <message>
        <source>%1: no count</source>
        <translation>%1: keine Zählung</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1: %2 since the port opened or the count was reset, counted by the driver, pulses between reads included. Click to reset the %1 count alone; the menu resets all four.</source>
        <translation>%1: %2 seit dem Öffnen der Schnittstelle oder dem Zurücksetzen der Zählung, vom Treiber gezählt, auch Pulse zwischen zwei Lesevorgängen. Klicken setzt nur die Zählung von %1 zurück; das Menü setzt alle vier zurück.</translation>
    </message>
    <message>
        <source>%1: %2 since the port opened or the count was reset, seen by reads every millisecond; this device keeps no counts, so shorter pulses are missed. Click to reset the %1 count alone; the menu resets all four.</source>
        <translation>%1: %2 seit dem Öffnen der Schnittstelle oder dem Zurücksetzen der Zählung, gesehen beim Lesen jede Millisekunde; dieses Gerät zählt nicht selbst, kürzere Pulse fehlen daher. Klicken setzt nur die Zählung von %1 zurück; das Menü setzt alle vier zurück.</translation>
    </message>
</context>
<context>
    <name>ChangeCounters</name>
    <message>
        <source>1 change</source>
        <translation>1 Änderung</translation>
    </message>
    <message>
        <source>%1 changes</source>
        <translation>%1 Änderungen</translation>
    </message>
</context>
<context>
    <name>ChangeLog</name>
    <message>
        <source>cannot write the log %1: %2</source>
        <translation>kann das Protokoll %1 nicht schreiben: %2</translation>
    </message>
    <message>
        <source>log stopped: cannot write %1: %2</source>
        <translation>Protokoll beendet: kann %1 nicht schreiben: %2</translation>
    </message>
</context>
<context>
    <name>ChangeLogTool</name>
    <message>
        <source>Change log</source>
        <translation>Änderungsprotokoll</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>CSV-Dateien (*.csv);;Alle Dateien (*)</translation>
    </message>
</context>
<context>
    <name>CloseOnSignal</name>
    <message>
        <source>no pipe for signals: %1</source>
        <translation>keine Pipe für Signale: %1</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Switch DTR, RTS and TXD of a serial port by hand and watch CTS, DCD, DSR and RI.
The port is COM1 at 9600 baud, 8N1; the device behind it is, first match wins:
DEVICE or --port, the variable PORT_COM1, the port chosen in the window last
time, /dev/ttyS0.</source>
        <translation>DTR, RTS und TXD einer seriellen Schnittstelle von Hand schalten und CTS, DCD, DSR
und RI beobachten. Die Schnittstelle ist COM1 mit 9600 Baud, 8N1; das Gerät dahinter
ist, der erste Treffer gilt: GERÄT oder --port, die Variable PORT_COM1, die zuletzt
im Fenster gewählte Schnittstelle, /dev/ttyS0.</translation>
    </message>
    <message>
        <source>List the serial ports present now (opens none of them) and exit.</source>
        <translation>Die jetzt vorhandenen seriellen Schnittstellen auflisten (keine wird geöffnet) und beenden.</translation>
    </message>
    <message>
        <source>Use device as COM1, as the DEVICE argument does.</source>
        <translation>device als COM1 verwenden, wie das Argument DEVICE.</translation>
    </message>
    <message>
        <source>Write every change of a line to file as CSV (time, seconds, line, level, how it was seen).</source>
        <translation>Jede Änderung einer Leitung als CSV in file schreiben (Zeit, Sekunden, Leitung, Pegel, wie sie gesehen wurde).</translation>
    </message>
    <message>
        <source>Switch each output on alone, print which inputs follow and what that matches, and exit: 0 when an output reaches an input or an input is on, 1 when every input stays off, 2 on an error.</source>
        <translation>Jeden Ausgang einzeln einschalten, ausgeben, welche Eingänge folgen und wozu das passt, und beenden: 0, wenn ein Ausgang einen Eingang erreicht oder ein Eingang an ist, 1, wenn alle Eingänge aus bleiben, 2 bei einem Fehler.</translation>
    </message>
    <message>
        <source>The serial device to use as COM1, for example /dev/ttyUSB0 or a /dev/serial/by-id/ name; &quot;loopback&quot; is a simulated loopback plug, rfc2217://HOST:PORT a serial port served over the network.</source>
        <translation>Das serielle Gerät, das als COM1 dient, zum Beispiel /dev/ttyUSB0 oder ein Name unter /dev/serial/by-id/; &quot;loopback&quot; ist ein simulierter Loopback-Stecker, rfc2217://HOST:PORT eine über das Netz bereitgestellte serielle Schnittstelle.</translation>
    </message>
    <message>
        <source>one device at a time, not %1.</source>
        <translation>nur ein Gerät auf einmal, nicht %1.</translation>
    </message>
    <message>
        <source>the device name is empty.</source>
        <translation>der Gerätename ist leer.</translation>
    </message>
    <message>
        <source>the log file&apos;s name is empty.</source>
        <translation>der Name der Protokolldatei ist leer.</translation>
    </message>
    <message>
        <source>%1 Try --help.</source>
        <translation>%1 Siehe --help.</translation>
    </message>
    <message>
        <source>the log file&apos;s name is not valid text: %1.</source>
        <translation>der Name der Protokolldatei ist kein gültiger Text: %1.</translation>
    </message>
    <message>
        <source>the device&apos;s name is not valid text.</source>
        <translation>der Gerätename ist kein gültiger Text.</translation>
    </message>
    <message>
        <source>--list takes no device, not &quot;%1&quot;. Usage: linetester --list</source>
        <translation>--list nimmt kein Gerät, nicht &quot;%1&quot;. Aufruf: linetester --list</translation>
    </message>
    <message>
        <source>--list and --%1 cannot go together. Usage: linetester --list, or linetester %2</source>
        <translation>--list und --%1 gehen nicht zusammen. Aufruf: linetester --list oder linetester %2</translation>
    </message>
    <message>
        <source>Run a sequence of timed switches and exit, printing each step&apos;s planned and measured time: steps as esptool writes them (D0|R1|W0.1|D1|R0|W0.05|D0), or one of esptool-classic, esptool-tight, esptool-hard, arduino, console-break. 0 when every step reached its line, 1 when a wait or a switch failed, 2 on an error.</source>
        <translation>Eine Folge zeitgesteuerter Schaltvorgänge ausführen und beenden, mit der geplanten und der gemessenen Zeit jedes Schritts: Schritte wie bei esptool (D0|R1|W0.1|D1|R0|W0.05|D0) oder eine der Vorlagen esptool-classic, esptool-tight, esptool-hard, arduino, console-break. 0, wenn jeder Schritt seine Leitung erreicht hat, 1, wenn ein Warten oder ein Schalten fehlschlug, 2 bei einem Fehler.</translation>
    </message>
    <message>
        <source>With --run: one JSON object per step instead; with --measure: the figures as JSON.</source>
        <translation>Mit --run: stattdessen ein JSON-Objekt je Schritt; mit --measure: die Werte als JSON.</translation>
    </message>
    <message>
        <source>--run and --check-wiring cannot go together. Usage: linetester --run SEQUENCE [DEVICE], or linetester --check-wiring [DEVICE]</source>
        <translation>--run und --check-wiring gehen nicht zusammen. Aufruf: linetester --run SEQUENCE [DEVICE] oder linetester --check-wiring [DEVICE]</translation>
    </message>
    <message>
        <source>Write the seven lines over time to file as a Value Change Dump, for PulseView, sigrok-cli and GTKWave.</source>
        <translation>Die sieben Leitungen im Zeitverlauf als Value Change Dump in Datei schreiben, für PulseView, sigrok-cli und GTKWave.</translation>
    </message>
    <message>
        <source>the VCD file&apos;s name is not valid text: %1.</source>
        <translation>der Name der VCD-Datei ist kein gültiger Text: %1.</translation>
    </message>
    <message>
        <source>the VCD file&apos;s name is empty.</source>
        <translation>der Name der VCD-Datei ist leer.</translation>
    </message>
    <message>
        <source>Wait for pulses on the inputs named (CTS, DCD, DSR, RI, separated by commas), print each one&apos;s pulses, width and period (min, mean, max, standard deviation) and the edges missed between readings, and exit: 0 when each showed the pulses asked for, 1 when not before the timeout or a signal, 2 on an error.</source>
        <translation>Auf Pulse an den genannten Eingängen warten (CTS, DCD, DSR, RI, durch Kommas getrennt), für jeden die Pulse, Breite und Periode (Minimum, Mittel, Maximum, Standardabweichung) und die zwischen zwei Lesungen verpassten Flanken ausgeben und beenden: 0, wenn jeder die verlangten Pulse zeigte, 1, wenn nicht vor dem Zeitlimit oder einem Signal, 2 bei einem Fehler.</translation>
    </message>
    <message>
        <source>With --measure: the pulses to wait for on each line (10 unless given).</source>
        <translation>Mit --measure: die Pulse, auf die an jeder Leitung gewartet wird (ohne Angabe 10).</translation>
    </message>
    <message>
        <source>With --measure: wait at most this long, as 500ms, 10s or 2m (a bare number is seconds); without it, until a signal.</source>
        <translation>Mit --measure: höchstens so lange warten, etwa 500ms, 10s oder 2m (eine bloße Zahl sind Sekunden); ohne Angabe bis zu einem Signal.</translation>
    </message>
    <message>
        <source>--json goes with --run or --measure.</source>
        <translation>--json gehört zu --run oder --measure.</translation>
    </message>
    <message>
        <source>--%1 goes with --measure.</source>
        <translation>--%1 gehört zu --measure.</translation>
    </message>
    <message>
        <source>--measure and --%1 cannot go together. Usage: linetester --measure LINE[,LINE...] [DEVICE], or linetester %2</source>
        <translation>--measure und --%1 gehen nicht zusammen. Aufruf: linetester --measure LINE[,LINE...] [DEVICE] oder linetester %2</translation>
    </message>
    <message>
        <source>--measure takes the inputs CTS, DCD, DSR and RI, separated by commas, not %1.</source>
        <translation>--measure nimmt die Eingänge CTS, DCD, DSR und RI, durch Kommas getrennt, nicht %1.</translation>
    </message>
    <message>
        <source>--count takes a whole number of pulses from 1, not %1.</source>
        <translation>--count nimmt eine ganze Zahl von Pulsen ab 1, nicht %1.</translation>
    </message>
    <message>
        <source>--timeout takes a duration such as 500ms, 10s or 2m, not %1.</source>
        <translation>--timeout nimmt eine Dauer wie 500ms, 10s oder 2m, nicht %1.</translation>
    </message>
</context>
<context>
    <name>DeviceDialog</name>
    <message>
        <source>Other device</source>
        <translation>Anderes Gerät</translation>
    </message>
    <message>
        <source>Device to use as COM1, such as /dev/ttyUSB0 or loopback:</source>
        <translation>Gerät für COM1, etwa /dev/ttyUSB0 oder loopback:</translation>
    </message>
    <message>
        <source>Type the device&apos;s path, such as /dev/ttyUSB0.</source>
        <translation>Geben Sie den Pfad des Geräts ein, etwa /dev/ttyUSB0.</translation>
    </message>
    <message>
        <source>%1 is not there now. Press OK again to use it anyway: the port opens when the device appears, and is remembered for the next start.</source>
        <translation>%1 ist jetzt nicht vorhanden. Drücken Sie noch einmal OK, um es trotzdem zu verwenden: Die Schnittstelle öffnet sich, sobald das Gerät erscheint, und wird für den nächsten Start gemerkt.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a whole path: it would be looked for in whatever folder the program is started in. Type the path from /, such as %2.</source>
        <translation>&quot;%1&quot; ist kein vollständiger Pfad: Er würde in dem Ordner gesucht, in dem das Programm gerade gestartet wird. Geben Sie den Pfad ab / ein, etwa %2.</translation>
    </message>
</context>
<context>
    <name>LineSquare</name>
    <message>
        <source>on</source>
        <translation>an</translation>
    </message>
    <message>
        <source>off</source>
        <translation>aus</translation>
    </message>
</context>
<context>
    <name>OutputPulse</name>
    <message>
        <source>%1 pulse: %2 ms (asked %3 ms)</source>
        <translation>%1-Puls: %2 ms (verlangt %3 ms)</translation>
    </message>
    <message>
        <source>%1 pulse stopped</source>
        <translation>%1-Puls abgebrochen</translation>
    </message>
    <message>
        <source>%1 pulse: not switched: %2</source>
        <translation>%1-Puls: nicht geschaltet: %2</translation>
    </message>
</context>
<context>
    <name>PortChoice</name>
    <message>
        <source>it is a symbolic link</source>
        <translation>es ist ein symbolischer Link</translation>
    </message>
    <message>
        <source>it is no regular file</source>
        <translation>es ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>it is larger than 64 KB</source>
        <translation>die Datei ist größer als 64 KB</translation>
    </message>
    <message>
        <source>it holds a NUL byte</source>
        <translation>die Datei enthält ein NUL-Byte</translation>
    </message>
    <message>
        <source>line %1 is no setting</source>
        <translation>Zeile %1 ist keine Einstellung</translation>
    </message>
    <message>
        <source>it names no port</source>
        <translation>es nennt keine Schnittstelle</translation>
    </message>
    <message>
        <source>the remembered port could not be read: %1 (%2); no port is opened until one is chosen</source>
        <translation>die gemerkte Schnittstelle konnte nicht gelesen werden: %1 (%2); keine Schnittstelle wird geöffnet, bis eine gewählt ist</translation>
    </message>
    <message>
        <source>cannot remember the port in %1: %2</source>
        <translation>kann die Schnittstelle nicht in %1 merken: %2</translation>
    </message>
</context>
<context>
    <name>PortListing</name>
    <message>
        <source>serial %1</source>
        <translation>Seriennummer %1</translation>
    </message>
    <message>
        <source>No serial port found. &quot;loopback&quot; names the simulated plug.</source>
        <translation>Keine serielle Schnittstelle gefunden. &quot;loopback&quot; ist der simulierte Stecker.</translation>
    </message>
</context>
<context>
    <name>PortMenu</name>
    <message>
        <source>No serial port found</source>
        <translation>Keine serielle Schnittstelle gefunden</translation>
    </message>
    <message>
        <source>Simulated loopback plug</source>
        <translation>Simulierter Loopback-Stecker</translation>
    </message>
    <message>
        <source>Other device…</source>
        <translation>Anderes Gerät…</translation>
    </message>
    <message>
        <source>Remote port…</source>
        <translation>Entfernte Schnittstelle…</translation>
    </message>
    <message>
        <source>Reopen</source>
        <translation>Neu öffnen</translation>
    </message>
    <message>
        <source>Close port</source>
        <translation>Schnittstelle schließen</translation>
    </message>
    <message>
        <source>Check wiring…</source>
        <translation>Verdrahtung prüfen…</translation>
    </message>
    <message>
        <source>Start change log…</source>
        <translation>Änderungsprotokoll starten…</translation>
    </message>
    <message>
        <source>Stop change log (%1)</source>
        <translation>Änderungsprotokoll beenden (%1)</translation>
    </message>
    <message>
        <source>Reset change counters</source>
        <translation>Änderungszähler zurücksetzen</translation>
    </message>
    <message>
        <source>Sequence…</source>
        <translation>Sequenz…</translation>
    </message>
    <message>
        <source>Timeline…</source>
        <translation>Zeitverlauf…</translation>
    </message>
</context>
<context>
    <name>PulseMeasure</name>
    <message>
        <source>%1 is not reported by this device&apos;s driver: its pulses cannot be measured</source>
        <translation>%1 wird vom Treiber dieses Geräts nicht gemeldet: seine Pulse können nicht gemessen werden</translation>
    </message>
    <message>
        <source>none timed</source>
        <translation>keine gemessen</translation>
    </message>
    <message>
        <source>min %1, mean %2, max %3, sd %4 ms (%5 timed)</source>
        <translation>min %1, Mittel %2, max %3, Std.-Abw. %4 ms (%5 gemessen)</translation>
    </message>
    <message>
        <source>%1: %2 pulses, %3 of them counted, not timed; width %4; period %5; edges missed between readings: %6</source>
        <translation>%1: %2 Pulse, davon %3 gezählt, nicht gemessen; Breite %4; Periode %5; zwischen Lesungen verpasste Flanken: %6</translation>
    </message>
</context>
<context>
    <name>RemotePortDialog</name>
    <message>
        <source>Remote port</source>
        <translation>Entfernte Schnittstelle</translation>
    </message>
    <message>
        <source>bench-pi.lab, 192.0.2.7 or ::1</source>
        <translation>bench-pi.lab, 192.0.2.7 oder ::1</translation>
    </message>
    <message>
        <source>A serial port served over RFC 2217, for example by ser2net. The lines arrive as the server reports them; the connection is neither encrypted nor authenticated.</source>
        <translation>Eine über RFC 2217 bereitgestellte serielle Schnittstelle, zum Beispiel von ser2net. Die Leitungen kommen so an, wie der Server sie meldet; die Verbindung ist weder verschlüsselt noch authentifiziert.</translation>
    </message>
    <message>
        <source>Host:</source>
        <translation>Host:</translation>
    </message>
    <message>
        <source>TCP port:</source>
        <translation>TCP-Port:</translation>
    </message>
    <message>
        <source>Type the host first: a name or an address, such as bench-pi.lab or 192.0.2.7.</source>
        <translation>Zuerst den Host eingeben: einen Namen oder eine Adresse, etwa bench-pi.lab oder 192.0.2.7.</translation>
    </message>
    <message>
        <source>The port number must be 1 to 65535, not &quot;%1&quot;.</source>
        <translation>Die Portnummer muss 1 bis 65535 sein, nicht &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no host name or address: type a name, an IPv4 address or an IPv6 one.</source>
        <translation>&quot;%1&quot; ist kein Hostname und keine Adresse: einen Namen, eine IPv4- oder eine IPv6-Adresse eingeben.</translation>
    </message>
</context>
<context>
    <name>RunSequence</name>
    <message>
        <source>neither a step nor a preset: the presets are %1 and %2</source>
        <translation>weder ein Schritt noch eine Vorlage: die Vorlagen sind %1 und %2</translation>
    </message>
    <message>
        <source>an empty step</source>
        <translation>ein leerer Schritt</translation>
    </message>
    <message>
        <source>not a step: a step starts with D, R, U, W, B, T or ?</source>
        <translation>kein Schritt: ein Schritt beginnt mit D, R, U, W, B, T oder ?</translation>
    </message>
    <message>
        <source>a level is 0 or 1, as in D1, R0, T1 and U0,1</source>
        <translation>ein Pegel ist 0 oder 1, wie in D1, R0, T1 und U0,1</translation>
    </message>
    <message>
        <source>not a duration: seconds as in W0.1, or a number with its unit ms, us or s as in W100ms</source>
        <translation>keine Dauer: Sekunden wie in W0.1 oder eine Zahl mit ihrer Einheit ms, us oder s wie in W100ms</translation>
    </message>
    <message>
        <source>a number without a unit is seconds, and 10 or more is refused as likely meant in milliseconds: write the unit, %1ms or %1s</source>
        <translation>eine Zahl ohne Einheit sind Sekunden, und 10 oder mehr wird abgelehnt, weil wohl Millisekunden gemeint sind: die Einheit dazuschreiben, %1ms oder %1s</translation>
    </message>
    <message>
        <source>longer than an hour</source>
        <translation>länger als eine Stunde</translation>
    </message>
    <message>
        <source>a wait for an input is ?LINE=LEVEL/DURATION, LINE one of CTS, DCD, DSR and RI, as in ?CTS=1/500ms</source>
        <translation>ein Warten auf einen Eingang ist ?LEITUNG=PEGEL/DAUER, LEITUNG eine von CTS, DCD, DSR und RI, wie in ?CTS=1/500ms</translation>
    </message>
    <message>
        <source>%1 → not switched: %2</source>
        <translation>%1 → nicht geschaltet: %2</translation>
    </message>
    <message>
        <source>%1 → not met: %2 did not read %3 in %4 ms</source>
        <translation>%1 → nicht erfüllt: %2 las in %4 ms nicht %3</translation>
    </message>
    <message>
        <source>%1 → stopped after %2 ms</source>
        <translation>%1 → nach %2 ms abgebrochen</translation>
    </message>
    <message>
        <source>%1 → %2 ms</source>
        <translation>%1 → %2 ms</translation>
    </message>
    <message>
        <source>%1 → a break of %2 ms</source>
        <translation>%1 → ein Break von %2 ms</translation>
    </message>
    <message>
        <source>%1 → met after %2 ms</source>
        <translation>%1 → erfüllt nach %2 ms</translation>
    </message>
    <message>
        <source>%1 → at %2 ms: DTR and RTS in one call</source>
        <translation>%1 → bei %2 ms: DTR und RTS in einem Aufruf</translation>
    </message>
    <message>
        <source>%1 → at %2 ms: DTR and RTS at different moments</source>
        <translation>%1 → bei %2 ms: DTR und RTS zu verschiedenen Zeitpunkten</translation>
    </message>
    <message>
        <source>%1 → at %2 ms</source>
        <translation>%1 → bei %2 ms</translation>
    </message>
    <message>
        <source>a signal</source>
        <translation>ein Signal</translation>
    </message>
    <message>
        <source>--run: step %1 (character %2) %3: %4</source>
        <translation>--run: Schritt %1 (Zeichen %2) %3: %4</translation>
    </message>
    <message>
        <source>COM1 is a remote port: its server makes each switch when the request arrives, so the times below are when the server answered, not the line&apos;s own</source>
        <translation>COM1 ist ein entfernter Anschluss: sein Server schaltet, wenn die Anfrage ankommt, daher sind die folgenden Zeiten die der Antworten des Servers, nicht die der Leitung selbst</translation>
    </message>
    <message>
        <source>sequence stopped by %1</source>
        <translation>Folge abgebrochen durch %1</translation>
    </message>
    <message>
        <source>step %1 (character %2) &quot;%3&quot;: %4</source>
        <translation>Schritt %1 (Zeichen %2) „%3“: %4</translation>
    </message>
</context>
<context>
    <name>SafeFile</name>
    <message>
        <source>the folder %1: %2</source>
        <translation>der Ordner %1: %2</translation>
    </message>
    <message>
        <source>another user could change what the folder %1 holds</source>
        <translation>ein anderer Benutzer könnte ändern, was der Ordner %1 enthält</translation>
    </message>
    <message>
        <source>it is a symbolic link</source>
        <translation>es ist ein symbolischer Link</translation>
    </message>
    <message>
        <source>it is a pipe (FIFO)</source>
        <translation>es ist eine Pipe (FIFO)</translation>
    </message>
    <message>
        <source>it is a device</source>
        <translation>es ist ein Gerät</translation>
    </message>
    <message>
        <source>it is no regular file</source>
        <translation>es ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>as root, no file in a folder another user can write (%1) at a name that is not root&apos;s alone; choose another name or folder</source>
        <translation>als root keine Datei in einem Ordner, in den ein anderer Benutzer schreiben kann (%1), unter einem Namen, der nicht allein root gehört; wählen Sie einen anderen Namen oder Ordner</translation>
    </message>
</context>
<context>
    <name>SequenceDialog</name>
    <message>
        <source>Sequence</source>
        <translation>Sequenz</translation>
    </message>
    <message>
        <source>Measured</source>
        <translation>Gemessen</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>Ausführen</translation>
    </message>
    <message>
        <source>Steps separated by |: D0/D1 DTR, R0/R1 RTS, U1,0 both at once, W0.1 or W100ms wait, B100ms a break, T0/T1 the break off/on, ?CTS=1/500ms wait for an input</source>
        <translation>Schritte, getrennt durch |: D0/D1 DTR, R0/R1 RTS, U1,0 beide zugleich, W0.1 oder W100ms warten, B100ms ein Break, T0/T1 den Break aus/ein, ?CTS=1/500ms auf einen Eingang warten</translation>
    </message>
    <message>
        <source>&amp;Preset:</source>
        <translation>&amp;Vorgabe:</translation>
    </message>
    <message>
        <source>&amp;Steps:</source>
        <translation>&amp;Schritte:</translation>
    </message>
    <message>
        <source>COM1 is not open, or the wiring check or a pulse is running</source>
        <translation>COM1 ist nicht geöffnet, oder die Verdrahtungsprüfung oder ein Puls läuft</translation>
    </message>
    <message>
        <source>Stopped; every output switched off.</source>
        <translation>Abgebrochen; alle Ausgänge ausgeschaltet.</translation>
    </message>
    <message>
        <source>Done; every output switched off.</source>
        <translation>Fertig; alle Ausgänge ausgeschaltet.</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>%1 will be switched on when %2 opens</source>
        <translation>%1 wird eingeschaltet, sobald %2 geöffnet ist</translation>
    </message>
    <message>
        <source>%1 will be switched off when %2 opens</source>
        <translation>%1 wird ausgeschaltet, sobald %2 geöffnet ist</translation>
    </message>
    <message>
        <source>Opens the port menu: click here or press %1</source>
        <translation>Öffnet das Schnittstellenmenü: hier klicken oder %1 drücken</translation>
    </message>
    <message>
        <source>logging to %1</source>
        <translation>protokolliert in %1</translation>
    </message>
    <message>
        <source>%1: choose a port</source>
        <translation>%1: Schnittstelle wählen</translation>
    </message>
    <message>
        <source>click here or press %1 to choose a port</source>
        <translation>hier klicken oder %1 drücken, um eine Schnittstelle zu wählen</translation>
    </message>
    <message>
        <source>%1 on</source>
        <translation>%1 ein</translation>
    </message>
    <message>
        <source>%1 off</source>
        <translation>%1 aus</translation>
    </message>
    <message>
        <source>when %1 opens: %2</source>
        <translation>sobald %1 geöffnet ist: %2</translation>
    </message>
    <message>
        <source>checking the wiring…</source>
        <translation>Verdrahtung wird geprüft …</translation>
    </message>
    <message>
        <source>&quot;an&quot;: switch %1 on (%2 switches %1 on and off)</source>
        <translation>„an“: %1 einschalten (%2 schaltet %1 ein und aus)</translation>
    </message>
    <message>
        <source>&quot;aus&quot;: switch %1 off (%2 switches %1 on and off)</source>
        <translation>„aus“: %1 ausschalten (%2 schaltet %1 ein und aus)</translation>
    </message>
    <message>
        <source>Shift+click: a break for the pulse width, or TXD off for that long while the break is held; right-click to change the width</source>
        <translation>Umschalt+Klick: ein Break für die Pulsdauer, oder TXD so lange aus, solange der Break gehalten wird; Rechtsklick ändert die Dauer</translation>
    </message>
    <message>
        <source>Shift+click: a pulse of %1 for the pulse width, on and back off, or off and back on while %1 is on; right-click to change the width</source>
        <translation>Umschalt+Klick: ein Puls auf %1 für die Pulsdauer, ein und wieder aus, oder aus und wieder ein, solange %1 ein ist; Rechtsklick ändert die Dauer</translation>
    </message>
    <message>
        <source>cannot remember the pulse width: %1</source>
        <translation>die Pulsdauer kann nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Pulse %1 for %2 ms</source>
        <translation>%1 für %2 ms pulsen</translation>
    </message>
    <message>
        <source>Change pulse width…</source>
        <translation>Pulsdauer ändern…</translation>
    </message>
    <message>
        <source>Pulse width</source>
        <translation>Pulsdauer</translation>
    </message>
    <message>
        <source>How long a pulse from an output&apos;s buttons lasts (Shift+click), in ms:</source>
        <translation>Wie lange ein Puls von den Knöpfen eines Ausgangs (Umschalt+Klick) dauert, in ms:</translation>
    </message>
    <message>
        <source>no %1 pulse: COM1 is not open, or a check or sequence is running</source>
        <translation>kein %1-Puls: COM1 ist nicht geöffnet, oder eine Prüfung oder Sequenz läuft</translation>
    </message>
</context>
<context>
    <name>TimelineView</name>
    <message>
        <source>opened</source>
        <translation>geöffnet</translation>
    </message>
    <message>
        <source>closed</source>
        <translation>geschlossen</translation>
    </message>
    <message>
        <source>lost</source>
        <translation>verloren</translation>
    </message>
    <message>
        <source>back</source>
        <translation>zurück</translation>
    </message>
</context>
<context>
    <name>TimelineWindow</name>
    <message>
        <source>min %1, mean %2, max %3, σ %4</source>
        <translation>Min. %1, Mittel %2, Max. %3, σ %4</translation>
    </message>
    <message>
        <source>%1: pulses %2</source>
        <translation>%1: Pulse %2</translation>
    </message>
    <message>
        <source> (counted %1)</source>
        <translation> (davon gezählt, nicht gemessen: %1)</translation>
    </message>
    <message>
        <source>; width %1</source>
        <translation>; Breite %1</translation>
    </message>
    <message>
        <source>; period %1</source>
        <translation>; Periode %1</translation>
    </message>
    <message>
        <source>; missed edges %1</source>
        <translation>; zwischen Lesungen verpasste Flanken: %1</translation>
    </message>
    <message>
        <source>Timeline</source>
        <translation>Zeitverlauf</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>Vergrößern</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>Verkleinern</translation>
    </message>
    <message>
        <source>Save as VCD…</source>
        <translation>Als VCD speichern…</translation>
    </message>
    <message>
        <source>Left and right click set the two cursors</source>
        <translation>Links- und Rechtsklick setzen die beiden Messmarken</translation>
    </message>
    <message>
        <source>Between the cursors: %1</source>
        <translation>Zwischen den Messmarken: %1</translation>
    </message>
    <message>
        <source>No edge between the cursors</source>
        <translation>Keine Flanke zwischen den Messmarken</translation>
    </message>
    <message>
        <source>Save as VCD</source>
        <translation>Als VCD speichern</translation>
    </message>
    <message>
        <source>Value Change Dump (*.vcd)</source>
        <translation>Value Change Dump (*.vcd)</translation>
    </message>
</context>
<context>
    <name>UnreportedInputs</name>
    <message>
        <source>%1: this adapter (%2) does not report %1</source>
        <translation>%1: dieser Adapter (%2) meldet %1 nicht</translation>
    </message>
</context>
<context>
    <name>VcdFile</name>
    <message>
        <source>cannot write the VCD file %1: %2</source>
        <translation>kann die VCD-Datei %1 nicht schreiben: %2</translation>
    </message>
    <message>
        <source>VCD file stopped: cannot write %1: %2</source>
        <translation>VCD-Datei beendet: kann %1 nicht schreiben: %2</translation>
    </message>
</context>
<context>
    <name>WiringCheck</name>
    <message>
        <source>COM1 is a remote port whose server reports its lines as it reads them (ser2net once a second): waiting up to %L1 s per output</source>
        <translation>COM1 ist eine entfernte Schnittstelle, deren Server die Leitungen meldet, wenn er sie liest (ser2net einmal pro Sekunde): es wird bis zu %L1 s je Ausgang gewartet</translation>
    </message>
</context>
<context>
    <name>WiringCheckCommand</name>
    <message>
        <source>%1: no such device %2</source>
        <translation>%1: kein solches Gerät %2</translation>
    </message>
    <message>
        <source>wiring check stopped: %1 (%2)</source>
        <translation>Verdrahtungsprüfung abgebrochen: %1 (%2)</translation>
    </message>
    <message>
        <source>not checked</source>
        <translation>nicht geprüft</translation>
    </message>
    <message>
        <source>nothing</source>
        <translation>nichts</translation>
    </message>
    <message>
        <source>wiring check stopped by %1</source>
        <translation>Verdrahtungsprüfung durch %1 abgebrochen</translation>
    </message>
    <message>
        <source>a signal</source>
        <translation>ein Signal</translation>
    </message>
    <message>
        <source>%1: no such device %2 (a device is named by its whole path, such as /dev/%2)</source>
        <translation>%1: kein solches Gerät %2 (ein Gerät wird mit seinem ganzen Pfad genannt, etwa /dev/%2)</translation>
    </message>
</context>
<context>
    <name>WiringCheckTool</name>
    <message>
        <source>Check wiring</source>
        <translation>Verdrahtung prüfen</translation>
    </message>
    <message>
        <source>The wiring check stopped: %1
%2</source>
        <translation>Die Verdrahtungsprüfung wurde abgebrochen: %1
%2</translation>
    </message>
    <message>
        <source>Wiring</source>
        <translation>Verdrahtung</translation>
    </message>
    <message>
        <source>The wiring check switches DTR, RTS and TXD on, one at a time, and watches which inputs follow. Afterwards the outputs return to what they were switched to.</source>
        <translation>Die Verdrahtungsprüfung schaltet DTR, RTS und TXD nacheinander einzeln ein und beobachtet, welche Eingänge folgen. Danach kehren die Ausgänge in den Zustand zurück, in den sie geschaltet waren.</translation>
    </message>
    <message>
        <source>Switch the outputs now?</source>
        <translation>Ausgänge jetzt schalten?</translation>
    </message>
    <message>
        <source>COM1 is a remote port whose server reports its lines as it reads them: the check waits up to %L1 s per output.</source>
        <translation>COM1 ist eine entfernte Schnittstelle, deren Server die Leitungen meldet, wenn er sie liest: Die Prüfung wartet bis zu %L1 s je Ausgang.</translation>
    </message>
</context>
<context>
    <name>WiringReport</name>
    <message>
        <source>nothing</source>
        <translation>nichts</translation>
    </message>
    <message>
        <source>%1 stays on whatever the outputs do</source>
        <translation>%1 bleibt an, was immer die Ausgänge tun</translation>
    </message>
    <message>
        <source>nothing connected</source>
        <translation>nichts angeschlossen</translation>
    </message>
    <message>
        <source>full loopback plug</source>
        <translation>vollständiger Loopback-Stecker</translation>
    </message>
    <message>
        <source>partial loopback plug</source>
        <translation>teilweiser Loopback-Stecker</translation>
    </message>
    <message>
        <source>partial loopback plug: no %1: the adapter may not bring it out</source>
        <translation>teilweiser Loopback-Stecker: kein %1: der Adapter führt ihn vielleicht nicht heraus</translation>
    </message>
    <message>
        <source>partial loopback plug: no %1: the adapter may not bring them out</source>
        <translation>teilweiser Loopback-Stecker: kein %1: der Adapter führt sie vielleicht nicht heraus</translation>
    </message>
    <message>
        <source>not wired like the loopback plug</source>
        <translation>nicht wie der Loopback-Stecker verdrahtet</translation>
    </message>
    <message>
        <source>inputs change, but not with the outputs</source>
        <translation>Eingänge ändern sich, aber nicht mit den Ausgängen</translation>
    </message>
    <message>
        <source>%1 not switched</source>
        <translation>%1 nicht geschaltet</translation>
    </message>
    <message>
        <source>no reading of %1</source>
        <translation>kein Messwert von %1</translation>
    </message>
    <message>
        <source>not switched</source>
        <translation>nicht geschaltet</translation>
    </message>
    <message>
        <source>%1 not reported by this adapter</source>
        <translation>%1 von diesem Adapter nicht gemeldet</translation>
    </message>
    <message>
        <source>%1 not switched by this adapter</source>
        <translation>%1 von diesem Adapter nicht geschaltet</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); --list, --check-wiring, --run, --help and --version work without one</source>
        <translation>keine Anzeige, auf der das Fenster erscheinen kann (DISPLAY und WAYLAND_DISPLAY sind nicht gesetzt); --list, --check-wiring, --run, --help und --version gehen auch ohne</translation>
    </message>
</context>
</TS>
