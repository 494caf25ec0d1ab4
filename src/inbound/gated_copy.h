// Articles made from FidoNet messages the area holds already. The field's
// gateways give a FidoNet message the Message-ID its MSGID converts into
// (identity/gateway_id.h), so an article whose Message-ID turns back into
// a MSGID of the area is that message come back from news, posted by this
// gateway or by another, and is not stored a second time.
#pragma once

#include <string_view>

#include "inbound/import_batch.h"
#include "threads/thread_links.h"

// Whether the area holds a message whose MSGID is `msgid`: the one lookup
// by identity the inbound job makes in an area.
bool area_holds_msgid(AreaThreads& threads, std::string_view msgid);

// True for an article that is a copy of a FidoNet message: one whose
// Message-ID's MSGID the area or the batch holds, and one of the NOMSGID_
// form under the gateway's FTN domain (a message of its own FTN, which
// names no MSGID to look for and reaches the area through FidoNet).
bool is_gated_copy(std::string_view message_id, AreaThreads& threads, const ImportBatch& batch,
                   std::string_view ftn_domain);
