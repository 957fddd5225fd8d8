/*
 * Points the shared Devices structure either at real descriptors or at strings and memory, so that
 * the channel code runs unchanged over both. Each form closes the previous printer first and then
 * zeroes the used counts, so bytes buffered earlier are not carried into the new destination.
 */
#include "host/devices.h"

#include <unistd.h>

#include "host/device_internals.h"

namespace quilbar {

void OpenDevices(Devices& devices, const std::string& printerPath) {
    ClosePrinter(devices);
    devices.printer.capture = nullptr;
    devices.printer.used = 0;
    devices.printer.name = printerPath == "-" ? "standard output" : printerPath;
    OpenPrinter(devices.printer, printerPath);
    devices.consoleOut.fd = STDOUT_FILENO;
    devices.consoleOut.capture = nullptr;
    devices.consoleOut.used = 0;
    devices.consoleOut.name = "standard output";
    OpenSource(devices.consoleIn.source, STDIN_FILENO, "standard input");
    devices.consoleIn.atEnd = false;
    devices.consoleIn.isTerminal = ::isatty(STDIN_FILENO) == 1;
}

void OpenMemoryDevices(Devices& devices, std::string& printerBytes, std::string& consoleBytes,
                       std::string_view consoleInput) {
    ClosePrinter(devices);
    devices.printer.capture = &printerBytes;
    devices.printer.used = 0;
    devices.printer.name = "printer";
    devices.consoleOut.fd = -1;
    devices.consoleOut.capture = &consoleBytes;
    devices.consoleOut.used = 0;
    devices.consoleOut.name = "console";
    OpenMemorySource(devices.consoleIn.source, consoleInput, "console input");
    devices.consoleIn.atEnd = false;
    // With no terminal to echo Enter, ReadConsoleLine itself puts a line feed into consoleBytes
    // after a line it has read.
    devices.consoleIn.isTerminal = false;
}

}  // namespace quilbar
