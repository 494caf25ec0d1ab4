// A file that replaces another one whole: it is written under a temporary
// name beside the old one and renamed into place once complete, so that a
// reader, or a program killed at any moment, meets the old contents or the
// new ones and never a part. newsrc and newsrc.all are written this way.
#pragma once

#include <cstdio>
#include <string>

struct ReplacementFile {
  std::string target;           // the name the file takes when renamed
  std::string temporary;        // its name until then; empty once gone
  std::FILE* stream = nullptr;  // open for writing until closed
  bool synced = true;           // on disk, directory entry included, when renamed
};

// Opens a fresh temporary file beside `target`, named target + ".XXXXXX"
// made unique, with the target's permissions (those fopen would give a new
// file when there is no target yet). False when it cannot be made; errno
// tells why.
bool replacement_file_open(const std::string& target, bool synced, ReplacementFile& file);

// The same under the fixed name `temporary`, for a writer that a lock keeps
// alone: what a killed writer left there is written over, not left behind.
bool replacement_file_open_as(const std::string& target, const std::string& temporary, bool synced,
                              ReplacementFile& file);

// Writes out what the stream holds (and syncs it when `synced`), and closes
// it. False when any write failed; the temporary file is removed then.
bool replacement_file_close(ReplacementFile& file);

// Gives the closed file the target's name. False when the rename failed;
// the temporary file is removed then and the target stays as it was.
bool replacement_file_rename(ReplacementFile& file);

// Closes the stream if it is open and removes the temporary file.
void replacement_file_discard(ReplacementFile& file);
