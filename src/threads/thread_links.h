// Threads across the gateway. A FidoNet reply names its precursor by the
// precursor's MSGID in a REPLY kludge; an article names its precursors by
// Message-ID in References, the thread's first article first and its
// direct precursor last. Both directions are looked up in the area the
// message belongs to, through its thread index, and every message the
// index points at is read and checked before it is used.
//
// A message's Message-ID is its RFC-Message-ID when it came from news,
// else the one Kelvo derives for it (message_id.h). Outbound, a reply gets
// References: its precursor's own References (from news: its
// RFC-References; from FidoNet: the chain of its REPLY precursors, as
// Kelvo gave them when posting it), then the precursor's Message-ID,
// trimmed as RFC 5537 3.4.4 says. Inbound, an article gets REPLY with the
// MSGID of the last of its References that the area holds with a MSGID:
// its direct precursor when that is there.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/area.h"
#include "threads/thread_index.h"
#include "threads/thread_message.h"

// A REPLY chain is followed this many messages up at most, so that a
// loop of REPLY kludges or an absurdly deep thread cannot hold a run up.
inline constexpr int kReplyChainMax = 200;

// The messages last added to the index are kept as read, this many: a
// follow-up's precursor is often the article imported just before it.
// Another program may renumber the area meanwhile, but what they are kept
// for, their MSGID and Message-ID, names them wherever they now stand.
inline constexpr size_t kRecentMessages = 32;

// The threads of the open area. The index is opened at the first lookup,
// so that a run that looks nothing up reads nothing more.
struct AreaThreads {
  std::string index_path;  // in the home directory
  std::string area_path;   // as kelvo.cfg names it
  Area* area = nullptr;
  std::string domain;  // the gateway's, of derived Message-IDs
  std::optional<ThreadIndex> index;
  std::deque<ThreadMessage> recent;  // the last ones added, as read
  // Articles on their way into the area, not stored yet: Message-ID to the
  // MSGID they are stored with.
  std::map<std::string, std::string, std::less<>> pending;
};

// `home`: the directory of the index files ("" is the working directory).
AreaThreads thread_links_start(std::string_view home, std::string_view area_path, Area& area,
                               std::string_view domain);

// Inbound: the MSGID for the REPLY of an article with this References
// value; none when neither the area nor the articles on their way into it
// hold one of its precursors with a MSGID.
std::optional<std::string> thread_links_parent_msgid(AreaThreads& threads,
                                                     std::string_view references);

// Outbound: the msg-ids of the References of a message whose REPLY is
// `reply`; empty when the area holds no message with that MSGID.
std::vector<std::string> thread_links_references(AreaThreads& threads, std::string_view reply);

// Inbound: an article that will be stored with `msgid`, found by the
// lookups until the next thread_links_stored.
void thread_links_add_pending(AreaThreads& threads, std::string_view message_id,
                              std::string_view msgid);
// The articles on their way are in the area now, where the lookups find them.
void thread_links_stored(AreaThreads& threads);

// Whether the area holds a message of this Message-ID (its RFC-Message-ID
// kludges joined by blanks, as kludge_join gives them) or of this MSGID,
// whichever part of the area it is in: the index leads to the candidates,
// and the message read from the area decides. An empty text is held by
// none. This is what keeps an article from being stored twice, and a
// copy of a message from being taken for a new one.
bool thread_links_holds_message_id(AreaThreads& threads, std::string_view message_id);
bool thread_links_holds_msgid(AreaThreads& threads, std::string_view msgid);

// Another program may have written over messages kept as read: the next
// lookups read them from the area again.
void thread_links_forget_read(AreaThreads& threads);

// The Message-ID of a message of the area, as the articles know it.
std::string thread_links_message_id(const AreaThreads& threads, const ThreadMessage& message);

// Writes what the index file lacks, when the index was opened. One that
// cannot be written is reported on standard error and the run goes on:
// the next run reads the area again. False then.
bool thread_links_finish(AreaThreads& threads);
