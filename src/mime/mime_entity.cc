#include "mime/mime_entity.h"

#include <algorithm>
#include <cstring>

#include "mime/charset.h"
#include "mime/encoded_words.h"
#include "mime/html_text.h"
#include "mime/mime_header.h"
#include "mime/transfer_encoding.h"
#include "settings/ascii.h"

namespace {

// Where a part stands in a multipart/alternative: which one, which branch.
struct Alternative {
  int group;
  size_t branch;
};

struct Leaf {
  MimeValue content_type;
  bool attachment = false;
  std::string name;
  std::string_view body;
  TransferEncoding encoding = TransferEncoding::kIdentity;
  std::vector<Alternative> alternatives;
  bool raw_body = false;  // a multipart that could not be split
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_type_token(std::string_view token) {
  size_t slash = token.find('/');
  return slash != std::string_view::npos && slash > 0 && slash + 1 < token.size();
}

// The line starting at `at` is a delimiter ("--boundary", or "--boundary--"
// for the close one) when nothing but blanks follows it on the line.
enum class Delimiter { kNone, kPart, kClose };

Delimiter delimiter_at(std::string_view body, size_t at, size_t line_end, std::string_view delimiter) {
  std::string_view line = body.substr(at, line_end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!starts_with(line, delimiter)) return Delimiter::kNone;
  std::string_view rest = line.substr(delimiter.size());
  bool close = starts_with(rest, "--");
  if (close) rest.remove_prefix(2);
  for (char c : rest)
    if (!is_blank(c)) return Delimiter::kNone;
  return close ? Delimiter::kClose : Delimiter::kPart;
}

// The part before a delimiter line ends before the line end in front of it.
std::string_view part_before(std::string_view body, size_t begin, size_t delimiter_line) {
  size_t end = delimiter_line;
  if (end > begin && body[end - 1] == '\n') --end;
  if (end > begin && body[end - 1] == '\r') --end;
  return body.substr(begin, end - begin);
}

// The parts of a multipart body, without preamble and epilogue; none when
// the boundary is missing or never found. A body without its close
// delimiter ends its last part at the end of the text. Each line is looked
// at once, and compared for no longer than the delimiter.
std::vector<std::string_view> multipart_parts(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> parts;
  if (boundary.empty() || boundary.size() > kMimeBoundaryMax) return parts;
  std::string delimiter = "--" + std::string(boundary);
  bool inside = false;
  size_t part_begin = 0;
  size_t at = 0;
  while (at < body.size()) {
    const void* newline = std::memchr(body.data() + at, '\n', body.size() - at);
    size_t line_end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - body.data()) : body.size();
    Delimiter kind = body[at] == '-' ? delimiter_at(body, at, line_end, delimiter) : Delimiter::kNone;
    if (kind != Delimiter::kNone) {
      if (inside) parts.push_back(part_before(body, part_begin, at));
      if (kind == Delimiter::kClose) return parts;
      inside = true;
      part_begin = line_end < body.size() ? line_end + 1 : body.size();
    }
    at = line_end + 1;
  }
  if (inside) parts.push_back(body.substr(part_begin));
  return parts;
}

struct Collector {
  std::vector<Leaf> leaves;
  size_t uncollected = 0;  // parts beyond kMimePartsMax
  int groups = 0;

  void collect(std::string_view header, std::string_view body, int depth, std::string_view default_type,
               const std::vector<Alternative>& alternatives) {
    if (leaves.size() >= kMimePartsMax) {
      ++uncollected;
      return;
    }
    std::vector<HeaderField> fields = mime_header_fields(header);
    MimeValue content_type = mime_value_parse(mime_header_value(fields, "Content-Type"));
    if (!is_type_token(content_type.token)) content_type = MimeValue{std::string(default_type), {}};
    if (starts_with(content_type.token, "multipart/")) {
      std::vector<std::string_view> parts;
      if (depth < kMimeNestingMax) parts = multipart_parts(body, mime_parameter(content_type, "boundary"));
      if (!parts.empty()) return collect_parts(content_type.token, parts, depth, alternatives);
      // Not split (no boundary, never found, or nested too deep): the
      // body may still be all the text there is.
      Leaf raw;
      raw.content_type = std::move(content_type);
      raw.body = body;
      raw.alternatives = alternatives;
      raw.raw_body = true;
      leaves.push_back(std::move(raw));
      return;
    }
    Leaf leaf;
    leaf.content_type = std::move(content_type);
    MimeValue disposition = mime_value_parse(mime_header_value(fields, "Content-Disposition"));
    leaf.attachment = disposition.token == "attachment";
    leaf.name = mime_parameter(disposition, "filename");
    if (leaf.name.empty()) leaf.name = mime_parameter(leaf.content_type, "name");
    leaf.body = body;
    leaf.encoding = transfer_encoding_parse(mime_header_value(fields, "Content-Transfer-Encoding"));
    leaf.alternatives = alternatives;
    leaves.push_back(std::move(leaf));
  }

  void collect_parts(const std::string& type, const std::vector<std::string_view>& parts, int depth,
                     const std::vector<Alternative>& alternatives) {
    bool alternative = type == "multipart/alternative";
    int group = alternative ? groups++ : -1;
    std::string_view child_type = type == "multipart/digest" ? "message/rfc822" : "text/plain";
    for (size_t i = 0; i < parts.size(); ++i) {
      EntityParts part = mime_split_entity(parts[i]);
      std::vector<Alternative> inner = alternatives;
      if (alternative) inner.push_back({group, i});
      collect(part.header, part.body, depth + 1, child_type, inner);
    }
  }
};

// Lower is better; negative: no text to store.
int text_rank(const Leaf& leaf) {
  const std::string& type = leaf.content_type.token;
  if (leaf.raw_body) return 4;
  if (!starts_with(type, "text/")) return -1;
  if (!leaf.attachment) return type == "text/plain" ? 0 : type == "text/html" ? 1 : 2;
  return type == "text/plain" ? 3 : -1;
}

const Leaf* chosen_leaf(const std::vector<Leaf>& leaves) {
  const Leaf* chosen = nullptr;
  int best = 0;
  for (const Leaf& leaf : leaves) {
    int rank = text_rank(leaf);
    if (rank >= 0 && (chosen == nullptr || rank < best)) {
      chosen = &leaf;
      best = rank;
    }
  }
  return chosen;
}

// Another version of the chosen text: in another branch of a
// multipart/alternative that holds the chosen part.
bool is_alternative_of(const Leaf& leaf, const Leaf& chosen) {
  for (const Alternative& a : leaf.alternatives)
    for (const Alternative& b : chosen.alternatives)
      if (a.group == b.group && a.branch != b.branch) return true;
  return false;
}

// At most `limit` characters of UTF-8 text.
std::string cut_characters(const std::string& text, size_t limit) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == limit) return text.substr(0, i);
  }
  return text;
}

LeftOutPart left_out_part(const Leaf& leaf, std::string_view default_charset) {
  LeftOutPart part;
  part.type = leaf.content_type.token;
  part.name = mime_left_out_name(encoded_words_decode(leaf.name, default_charset));
  part.size = leaf.encoding == TransferEncoding::kIdentity ? leaf.body.size()
                                                           : transfer_decode(leaf.encoding, leaf.body).size();
  return part;
}

// Line ends as LF, the last line ended too; NUL and 0x01 as "?", the
// visible stand-in an article's raw NUL and 0x01 bytes get too.
std::string stored_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  // Runs of ordinary bytes go in whole: this is done for every article.
  for (size_t i = 0; i < text.size(); ++i) {
    size_t run = std::min(ascii_find_line_control(text, i), text.size());
    out.append(text.substr(i, run - i));
    if (run == text.size()) break;
    i = run;
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += '?';
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// The set to read a part's bytes in.
std::string reading_charset(const Leaf& leaf, std::string_view bytes, std::string_view default_charset) {
  std::string declared = mime_parameter(leaf.content_type, "charset");
  bool usable = !declared.empty() && charset_known(declared) &&
                !(charset_same(declared, "US-ASCII") && !charset_is_ascii(bytes));
  return usable ? declared : charset_for_undeclared(bytes, default_charset);
}

void read_text(const Leaf& leaf, std::string_view default_charset, EntityText& result) {
  std::string bytes = leaf.raw_body ? std::string(leaf.body) : transfer_decode(leaf.encoding, leaf.body);
  result.charset = reading_charset(leaf, bytes, default_charset);
  std::optional<CharsetConversion> utf8 = charset_convert(bytes, result.charset, "UTF-8");
  if (!utf8) utf8 = charset_convert(bytes, "UTF-8", "UTF-8");
  result.replaced = utf8->replaced;
  bool html = !leaf.raw_body && leaf.content_type.token == "text/html";
  result.source = leaf.raw_body ? TextSource::kRawBody : html ? TextSource::kHtml : TextSource::kPlain;
  result.text = stored_text(html ? html_to_text(utf8->text) : utf8->text);
}

}  // namespace

EntityText mime_entity_text(std::string_view header_block, std::string_view body,
                            std::string_view default_charset) {
  Collector collector;
  collector.collect(header_block, body, 0, "text/plain", {});
  EntityText result;
  const Leaf* chosen = chosen_leaf(collector.leaves);
  if (chosen != nullptr) {
    read_text(*chosen, default_charset, result);
  } else {
    result.source = TextSource::kNone;
  }
  for (const Leaf& leaf : collector.leaves) {
    if (&leaf == chosen || (chosen != nullptr && is_alternative_of(leaf, *chosen))) continue;
    ++result.left_out_count;
    if (result.left_out.size() < kMimeListedMax) result.left_out.push_back(left_out_part(leaf, default_charset));
  }
  result.left_out_count += collector.uncollected;
  std::string line = mime_left_out_line(result.left_out, result.left_out_count);
  if (!line.empty()) result.text += (result.text.empty() ? "" : "\n") + line + "\n";
  return result;
}

std::string mime_left_out_name(std::string_view utf8_name) {
  std::string name(utf8_name);
  for (char& c : name)
    if (c == '"') c = '\'';
  return cut_characters(name, kMimeNameMax);
}

std::string mime_left_out_line(const std::vector<LeftOutPart>& parts, size_t count) {
  if (count == 0) return "";
  std::string line = "[Kelvo: left out " + std::to_string(count) + (count == 1 ? " part: " : " parts: ");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += "; ";
    line += parts[i].type;
    if (!parts[i].name.empty()) line += " \"" + parts[i].name + "\"";
    line += " " + std::to_string(parts[i].size) + (parts[i].size == 1 ? " byte" : " bytes");
  }
  if (count > parts.size()) line += "; and " + std::to_string(count - parts.size()) + " more";
  return line + "]";
}
