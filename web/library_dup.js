// dup() as POSIX has it: a new descriptor of the same open file. The library's own opens the
// file's path again, which for a file already unlinked (the command line's kept copies) makes
// a new, empty file.
mergeInto(LibraryManager.library, {
  __syscall_dup__deps: ['$FS', '$SYSCALLS'],
  __syscall_dup: function (fd) {
    try {
      var old = SYSCALLS.getStreamFromFD(fd);
      return FS.createStream(old).fd;
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return -e.errno;
    }
  },
});
