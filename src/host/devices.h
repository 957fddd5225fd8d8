#pragma once
// The program's devices together: the printer and console channels and the plot file channel.

#include <string>
#include <string_view>

#include "host/channels.h"
#include "host/chars.h"
#include "host/dos_names.h"
#include "host/plot_file.h"
#include "host/printer_file.h"

namespace quilbar {

struct Devices {
    OutputChannel printer;
    OutputChannel consoleOut;
    ConsoleInput consoleIn;
    PlotFileInput plotFile;
};

// Opens the printer on path, the console output on standard output and the console input on
// standard input. A regular file (or none yet) at path is not touched until something has been
// printed and CommitPrinter is called: the bytes go to a new file beside it meanwhile; a
// device or FIFO is written directly; "-" is standard output. Throws HostFailure when the
// printer cannot be opened.
void OpenDevices(Devices& devices, const std::string& printerPath);

// True when a stop has been asked for while printing (see PrintStop).
inline bool PrintStopAsked(const Devices& devices) {
    return devices.printer.stop != nullptr && devices.printer.stop->signal != 0;
}

// While it lives the printer is being printed to: a signal asks for a stop (PrintStop)
// instead of ending the program in the middle of a graphics line.
class PrintingMark {
public:
    explicit PrintingMark(Devices& devices) : stop_(devices.printer.stop) {
        if (stop_ != nullptr) stop_->dumping = 1;
    }
    ~PrintingMark() {
        if (stop_ != nullptr) stop_->dumping = 0;
    }
    PrintingMark(const PrintingMark&) = delete;
    PrintingMark& operator=(const PrintingMark&) = delete;

private:
    PrintStop* stop_;
};

// Test and fuzzer form: printer and console output collected in strings, console input read
// from memory. The strings must outlive the devices' use.
void OpenMemoryDevices(Devices& devices, std::string& printerBytes, std::string& consoleBytes,
                       std::string_view consoleInput);

}  // namespace quilbar
