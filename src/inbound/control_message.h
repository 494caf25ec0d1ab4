// Control messages (cancel, newgroup, rmgroup, ...) are orders to news
// servers; in a FidoNet area they would be noise that readers answer. The
// inbound job marks them read and does not store them.
#pragma once

#include <string_view>

// Whether a group is a *.ctl group, where a Subject beginning "cmsg " is
// how control messages were sent before the Control header.
bool is_control_group(std::string_view group);

// Whether the article is a control message: its header had a Control line
// (`control`: the RFC- kludges of the message being built), or it came to
// a *.ctl group with a Subject beginning "cmsg ".
bool is_control_message(std::string_view control, std::string_view subject, bool control_group);
