#pragma once
// Files as every program here writes and reads them: an output that replaces its file only
// when it is whole, a re-readable copy of an input, and writes that go on through
// interruptions.

#include <sys/types.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <string>

namespace quilbar {

// A file name a signal handler may remove: name is whole whenever set is 1.
struct NameSlot {
    std::array<char, 4096> name{};
    volatile std::sig_atomic_t set = 0;
};

// Puts name in slot (clears it when name is empty or too long for it).
void ShowName(NameSlot* slot, const std::string& name);

// For a signal handler: removes the name the slot holds, if any. Async-signal-safe.
void RemoveShownName(const NameSlot& slot);

// The words of the host for errno value error.
std::string FailureReason(int error);

// Says on standard error that a read of the input named name failed with error and that what
// was read before is taken as all of it.
void ReportReadFailure(const std::string& name, int error);

// An output file. A regular file, or a name with no file yet, is written as a new file beside
// it (beside the file a link names: that file is replaced, the link stays), unnamed where the
// file system allows it, and takes the place of the old one only at CommitReplacing, with the
// old one's permissions and, as far as they can be given, its owner and group; until then the
// old file is as it was, and DropReplacing (or a signal, through slot) leaves nothing behind.
// A device or FIFO is written directly.
struct ReplacingFile {
    int fd = -1;
    bool replacing = false;   // fd is the new file, not yet in target's place
    std::string target;       // the file to replace
    std::string madeName;     // the new file's own name, when it has one
    bool keep = false;        // the old file's mode and owner are to be given to the new one
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    NameSlot* slot = nullptr;
};

// Opens path as above (slot may be null). False with errno set when it cannot be opened or
// an existing file could not be written.
bool OpenReplacing(ReplacingFile& file, const std::string& path, NameSlot* slot);

// Puts the new file in the place of the old one; fd stays open, and from then on writes go
// to the file in its place. Nothing to do when the file is written directly. False with errno
// set on failure; the old file is then as it was.
bool CommitReplacing(ReplacingFile& file);

// Closes the file; a new file not committed is dropped.
void DropReplacing(ReplacingFile& file);

// An unnamed file for a copy of an input that is read a second time: in $TMPDIR (or /tmp),
// removed when it is closed. A file descriptor open for reading and writing, or -1 with errno.
int MakeKeptFile();

// A kept file holding the rest of what fd gives, read to its end through interruptions and
// rewound to its start: a source that cannot be read twice (a pipe) made one that can. Its
// descriptor, or -1 with errno set (the read's or the copy's) on failure.
int KeepCopyOf(int fd);

// Writes all count bytes, through interruptions. False with errno set on failure.
bool WriteAll(int fd, const void* bytes, std::size_t count);

// True when path names the file fd has open.
bool SameFile(int fd, const std::string& path);

// True when the two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace quilbar
