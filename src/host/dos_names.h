#pragma once
// The plot file's DOS name: the name rules, the error report of a refused or missing name,
// and the look-up of the name in the current directory.

#include <cstdint>
#include <string>

#include "host/chars.h"
#include "host/plot_file.h"

namespace quilbar {

// Opens the plot file named by the first 21 characters of name (which is padded with blanks
// to 21 characters). CON and USER read the console; PRN, LPT1 and LINE count as empty.
PlotFileOpen OpenPlotFile(Devices& devices, CharBuffer& name);

// The plot directory's entry that a plot file name was looked up as: its name there and the
// file it stood for.
struct PlotFileEntry {
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The regular file of the current directory whose name equals checked (upper case, as the
// name check gives it) regardless of case: an exact match first, then the smallest name in
// byte order. False when there is none.
bool FindPlotFile(const std::string& checked, PlotFileEntry& entry);

// Opens the file of entry for reading: without waiting on what the name may have become
// meanwhile (a FIFO), and only if what it opens is still that regular file. A file descriptor,
// or -1 with errno set (ENOENT when the name stands for something else now).
int OpenPlotFileEntry(const PlotFileEntry& entry);

}  // namespace quilbar
