// The Message-ID a message is posted under when its own (gateway_id.h)
// was taken on the server by another article before Kelvo posted it.
// Like the first, it is derived from the message alone, so that every
// later attempt gives it again and the server refuses a repeat, and it is
// of the NOMSGID_ form under the gateway's FTN domain, which the inbound
// job knows for a FidoNet message of its own FTN (gated_copy.h) and does
// not store again.
#pragma once

#include <string>
#include <string_view>

#include "msgapi/msgapi.h"

// For a message whose first Message-ID came from its MSGID: the NOMSGID_
// form of its header and sender. For one whose first already was that
// form: the NOMSGID_ form made with "second " before its to-name.
std::string message_id_second(std::string_view first, const XMSG& header, std::string_view text,
                              std::string_view ftn_domain);
