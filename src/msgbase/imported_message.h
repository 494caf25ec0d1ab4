// How the outbound job knows a message came from news and must never go
// back there: the kludges the inbound job gives every message it imports.
#pragma once

#include <string_view>

// True for the control information of a message Kelvo imported from
// news: a PID of Kelvo's together with a kludge of the article's header
// ("RFC-..."). kelvo-post writes the PID but no header kludge, an editor
// or another gateway its own PID. A FidoNet user who copies both kludges
// into a message only keeps that message from being posted.
bool imported_message_recognised(std::string_view control);
