// Opening files in the home without following a symbolic link Kelvo did
// not make. Kelvo may run as root from cron in a home others can write to:
// a link planted at the name of a file it writes would have it write, or
// create, whatever the link names.
#pragma once

#include <sys/types.h>

#include <string>

// A file made anew under `path` for writing and reading back: whatever is at the name (a
// leftover of a killed run, a link) is removed first, and the file is
// created with O_EXCL and O_NOFOLLOW, so that nothing put there meanwhile
// is followed. The descriptor, or -1 with errno.
int home_file_create(const std::string& path, mode_t mode);

// An existing file, or a new one, opened with `flags` (O_CREAT is added)
// and O_NOFOLLOW: a link at the name is refused (ELOOP). The descriptor,
// or -1 with errno.
int home_file_open(const std::string& path, int flags, mode_t mode);

// For appending, as the activity log is written: a link at the name is
// followed only when it belongs to the owner of the folder it is in (a
// sysop who points the log at /var/log on purpose); any other link is
// refused (ELOOP). The descriptor, or -1 with errno.
int home_file_append(const std::string& path, mode_t mode);
