// The MIME header fields of an article or of one part of it: the header
// block split into fields, and the values of Content-Type and
// Content-Disposition read into a token and parameters. Reading is lenient
// in the ways mailers are sloppy: names in any case, values quoted or not,
// comments, missing semicolons, an unterminated quoted string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct HeaderField {
  std::string name;   // as written
  std::string value;  // folding undone, leading blanks removed
};

struct MimeParameter {
  std::string name;   // lower case, without RFC 2231 section marks
  std::string value;  // unquoted; RFC 2231 values decoded into UTF-8
};

// A value such as `text/plain; charset="utf-8"`: the token in lower case
// ("text/plain", "attachment") and its parameters in order.
struct MimeValue {
  std::string token;
  std::vector<MimeParameter> parameters;
};

// An entity cut at the empty line that ends its header block.
struct EntityParts {
  std::string_view header;
  std::string_view body;
};

// The fields of a header block (LF or CR LF line ends). A line led by a
// blank continues the field before it; a line without a colon is skipped.
std::vector<HeaderField> mime_header_fields(std::string_view block);

// The value of the first field of that name (in any case), or "" when
// there is none.
std::string mime_header_value(const std::vector<HeaderField>& fields, std::string_view name);

// Header and body of an entity. Without an empty line, text that begins
// like a header field is all header and anything else all body; an entity
// that begins with an empty line has no header.
EntityParts mime_split_entity(std::string_view entity);

// A Content-Type or Content-Disposition value. An RFC 2231 parameter
// (name*=utf-8''%E2%82%AC.pdf, name*0=, name*1*=) is put together from its
// sections, decoded into UTF-8 and stands in place of a plain parameter of
// the same name.
MimeValue mime_value_parse(std::string_view value);

// The value of a parameter (name in any case), or "" when it is absent.
std::string mime_parameter(const MimeValue& value, std::string_view name);
