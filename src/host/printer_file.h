#pragma once
// The printer file: a regular file is replaced only once something has been printed, and a
// signal that ends printing leaves no file of the program's own behind.

#include <array>
#include <csignal>

#include "host/files.h"

namespace quilbar {

struct Devices;

// Printing was stopped by a signal: the printer has been left reading text again. Thrown by
// the printer dump; main reports it and ends with exit status 128 + signal.
struct PrintStopped {
    int signal;
};

// A request to stop printing, made by a signal handler: signal is the signal's number once one
// has come while dumping is set. Owned by main, which alone handles signals.
struct PrintStop {
    volatile std::sig_atomic_t dumping = 0;
    volatile std::sig_atomic_t signal = 0;
    // A printer file made under a name of its own and not yet committed, for the handler to
    // remove when a signal ends the program.
    NameSlot made;
};

// Hands everything printed so far to the printer, and puts a new printer file in the place of
// the old one (from then on it is written directly). Throws HostFailure on failure.
void CommitPrinter(Devices& devices);

// Closes the printer; a new printer file that was not committed is dropped, and the old file
// stays as it was.
void ClosePrinter(Devices& devices);

}  // namespace quilbar
