#pragma once

// "Sequence…": a timed sequence in esptool's notation run on the window's
// port, as --run runs it. A preset from the list fills in its steps, which
// can be edited; a text that cannot be read says which step and why before
// anything runs. Run starts the steps (sequence_worker.h: the window goes on
// ticking), and each step's line, planned → measured from the library's
// stamps, is shown as it is known. Stop, closing the dialog or the window
// stops the steps; at the end the close sequence switches every output off.
// On a remote port the dialog says first that the times are the server's.

class TForm1;

// Opens the dialog ("SequenceDialog"), not modal: the window stays at hand.
void askForSequence(TForm1* form);
