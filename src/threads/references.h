// The References header of a follow-up, as RFC 5537 section 3.4.4 makes
// it: the precursor's References followed by the precursor's Message-ID,
// trimmed when the line would grow too long. Pure text functions; which
// message is the precursor is the caller's business.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// RFC 5322 2.1.1 and RFC 5537 3.4.4: a header line after unfolding, its
// name included and its CR LF not, holds at most this many bytes.
inline constexpr size_t kHeaderLineMax = 998;

// The msg-ids of a References value in their order: every "<...>" that is
// a valid msg-id (message_id_is_valid). Blanks, folding, comments and
// anything malformed between them are passed over.
std::vector<std::string> references_parse(std::string_view value);

// The length of "References: " and `ids` joined by one blank each.
size_t references_line_length(const std::vector<std::string>& ids);

// Removes msg-ids from the second one onwards until the line fits
// kHeaderLineMax, as RFC 5537 3.4.4 asks: the first (the thread's start)
// and the last ones (the nearest precursors) stay. The RFC keeps the last
// three; only ids of extreme length (four of 250 bytes do not fit) take
// the trimming further, down to the first and the last, which always fit.
void references_trim(std::vector<std::string>& ids);

// The msg-ids of the References of a follow-up to the precursor whose own
// References hold `precursor_references` and whose Message-ID is
// `precursor_id`, trimmed.
std::vector<std::string> references_for_followup(std::vector<std::string> precursor_references,
                                                 std::string precursor_id);

// The ids joined by one blank: the header's value.
std::string references_value(const std::vector<std::string>& ids);
