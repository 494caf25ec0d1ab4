// What the identity convention (identity/gateway_id.h) cannot say alone:
// whether the area holds a message of a given MSGID, and the References
// chain of a reply beyond its direct precursor. Both are looked up in the
// area through its thread index, and every message the index points at is
// read and checked before it is used. A REPLY and its precursor's
// Message-ID convert into each other without any of this.
//
// A message's Message-ID is its RFC-Message-ID when it came from news,
// else the one its MSGID gives. Outbound, a reply gets References: its
// precursor's own References (from news: its RFC-References; from
// FidoNet: the chain of its REPLY precursors, as Kelvo gave them when
// posting it), then the precursor's Message-ID, trimmed as RFC 5537 3.4.4
// says.
#pragma once

#include <deque>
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
  std::string ftn_domain;  // of the Message-IDs of FidoNet messages
  IndexWrites index_writes = IndexWrites::kAllowed;
  std::optional<ThreadIndex> index;
  std::deque<ThreadMessage> recent;  // the last ones added, as read
};

// `home`: the directory of the index files ("" is the working directory).
AreaThreads thread_links_start(std::string_view home, std::string_view area_path, Area& area,
                               std::string_view ftn_domain,
                               IndexWrites index_writes = IndexWrites::kAllowed);

// Whether the area holds a message whose MSGID is `msgid`.
bool thread_links_holds_msgid(AreaThreads& threads, std::string_view msgid);

// Outbound: the msg-ids of the References of a message whose REPLY is
// `reply`; empty when the area holds no message with that MSGID.
std::vector<std::string> thread_links_references(AreaThreads& threads, std::string_view reply);

// Whether the area holds a message of this Message-ID (its RFC-Message-ID
// kludges joined by blanks, as kludge_join gives them), whichever part of
// the area it is in: the index leads to the candidates, and the message
// read from the area decides. An empty text is held by none. This is what
// keeps an article from being stored twice.
bool thread_links_holds_message_id(AreaThreads& threads, std::string_view message_id);

// Another program may have written over messages kept as read: the next
// lookups read them from the area again.
void thread_links_forget_read(AreaThreads& threads);

// The Message-ID of a message of the area, as the articles know it.
std::string thread_links_message_id(const AreaThreads& threads, const ThreadMessage& message);

// Writes what the index file lacks, when the index was opened. One that
// cannot be written is reported on standard error and the run goes on:
// the next run reads the area again. False then.
bool thread_links_finish(AreaThreads& threads);
