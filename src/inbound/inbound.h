// The inbound job (-i): every unread article of every subscribed group is
// fetched and stored as an echomail message in the group's area.
#pragma once

#include <cstdint>

#include "inbound/inbound_message.h"
#include "newsrc/newsrc.h"
#include "nntp/transport.h"
#include "settings/job_settings.h"

enum class GroupImport {
  kDone,        // the area was opened and worked through
  kPassedOver,  // no area configured, or GROUP refused
  kStopped,     // the server stopped serving: the job ends
};

// 1 when the whole group list was worked through, 0 when the job stopped
// early (no groups, no connection, connection lost).
int inbound_run(const JobSettings& settings);

GroupImport inbound_group(NewsConnection& server, NewsrcGroup& group, InboundMessage& message,
                          const JobSettings& settings);

// The article numbers to go through after the read set was fitted to the
// server: from `start` to `last`, `unread` of them (an upper bound, since
// later ranges of the read set are passed over).
struct ImportSpan {
  int32_t start;
  int64_t unread;
};

ImportSpan import_span(const ReadSet& fitted, int32_t last);

// The progress figure shown while article `number` is fetched.
int progress_percentage(int64_t number, const ImportSpan& span);
