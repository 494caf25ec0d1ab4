// Telling the tosser where new mail is. hpt and Squish scan only the areas
// their echotoss.log lists once the file exists (an editor or "hpt post"
// wrote it), and crashmail's SCANDOTJAM and JAM readers the bases
// echomail.jam lists: what the inbound job stored would wait otherwise for
// a scan that finds no list. After the job, the echo tags of the areas
// that received messages are added to the one, their paths to the other.
#pragma once

#include <map>
#include <string>
#include <vector>

// The areas that received messages in this run: path as kelvo.cfg names
// it, to its echo tag.
using ReceivedAreas = std::map<std::string, std::string>;

// Adds each of `entries` that the list file at `path` does not hold yet
// (compared without regard to ASCII case) as a line of its own, in one
// append, making the file when it is missing. "" when that went well, else
// what went wrong.
std::string toss_list_add(const std::string& path, const std::vector<std::string>& entries);

// The echotosslog and echomailjam files of `received`; a path "" is a file
// not kept. What could not be written is reported on standard error.
void toss_notice_write(const ReceivedAreas& received, const std::string& echo_toss_log,
                       const std::string& echomail_jam);
