// Figures for the MIME units on large and hostile articles; run by hand:
//   build/src/mime/mime_bench
// Each line gives the input size and the time one call took.
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "mime/charset.h"
#include "mime/encoded_words.h"
#include "mime/html_text.h"
#include "mime/mime_entity.h"
#include "mime/transfer_encoding.h"

namespace {

constexpr size_t kMegabyte = 1 << 20;

// Times a single call of `run`, whose returned size fills the output column. Inputs built inside
// the lambda count towards the time; those built beforehand in main do not. Sizes are divided as
// integers, so anything under 1024 bytes prints as 0 KB.
void measure(const char* what, size_t input_size, const std::function<size_t()>& run) {
  auto start = std::chrono::steady_clock::now();
  size_t output_size = run();
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%-52s %8zu KB in, %8zu KB out, %9.2f ms\n", what, input_size / 1024, output_size / 1024, took.count());
}

// Appends whole pieces only, so the result may run past `size` by up to one piece less a byte.
// `piece` must not be empty, or the loop would not end.
std::string repeated(const std::string& piece, size_t size) {
  std::string text;
  while (text.size() < size) text += piece;
  return text;
}

std::string random_bytes(size_t size) {
  // The fixed seed gives the same bytes on every run, which keeps the figures comparable.
  std::mt19937 random(14);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace

int main() {
  const std::string plain = repeated("An ordinary line of an article, seventy characters or so long.\n", kMegabyte);
  // The literal is split after \x9f because the following "e" would otherwise be read as another
  // hex digit.
  const std::string german = repeated("Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen, sch\xc3\xb6ne Stra\xc3\x9f" "e.\n", kMegabyte);
  const std::string chinese = repeated("\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95\n", kMegabyte);
  const std::string noise = random_bytes(kMegabyte);

  measure("plain ASCII article, no MIME", plain.size(),
          [&] { return mime_entity_text("Subject: x\n", plain, "ISO-8859-1").text.size(); });
  measure("UTF-8 article, quoted-printable", german.size(), [&] {
    std::string header = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n";
    std::string body = repeated("Gr=C3=BC=C3=9Fe aus M=C3=BCnchen, sch=C3=B6ne Stra=C3=9Fe.=\n\n", kMegabyte);
    return mime_entity_text(header, body, "ISO-8859-1").text.size();
  });
  measure("base64 attachment beside a text", kMegabyte, [&] {
    // Base64 turns three bytes into four, so the body is at least a third larger than the input
    // size printed, and encoding it is part of the time.
    std::string body = "--b\n\nhello\n--b\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n" +
                       transfer_encode_base64(noise) + "\n--b--\n";
    return mime_entity_text("Content-Type: multipart/mixed; boundary=b\n", body, "ISO-8859-1").text.size();
  });
  measure("random bytes declared UTF-8", noise.size(), [&] {
    return mime_entity_text("Content-Type: text/plain; charset=utf-8\n", noise, "ISO-8859-1").text.size();
  });
  measure("random bytes from KOI8-R", noise.size(),
          [&] { return charset_convert(noise, "KOI8-R", "UTF-8")->text.size(); });
  // Bytes from 0x80 up are invalid in this 7-bit set, so about half the input stops iconv and
  // decode_to_utf8 restarts it after each one.
  measure("random bytes from ISO-2022-JP", noise.size(),
          [&] { return charset_convert(noise, "ISO-2022-JP", "UTF-8")->text.size(); });
  measure("random bytes from windows-1252", noise.size(),
          [&] { return charset_convert(noise, "windows-1252", "UTF-8")->text.size(); });
  // CP866 lacks ü, ö and ß, so each occurrence takes the replacement path in encode_from_utf8, but
  // only three transliterations are looked up for the whole text.
  measure("German UTF-8 into CP866 (transliterated)", german.size(),
          [&] { return charset_convert(german, "UTF-8", "CP866")->text.size(); });
  measure("Chinese UTF-8 into LATIN-1 (all replaced)", chinese.size(),
          [&] { return charset_convert(chinese, "UTF-8", "LATIN-1")->text.size(); });
  measure("lines that almost match a long boundary", kMegabyte, [&] {
    // Each body line carries 69 of the 70 characters, so a comparison runs almost to its end
    // before failing and no delimiter is ever found.
    std::string boundary(70, 'q');
    std::string body = repeated("--" + boundary.substr(0, 69) + "\n", kMegabyte);
    return mime_entity_text("Content-Type: multipart/mixed; boundary=" + boundary + "\n", body, "UTF-8").text.size();
  });
  measure("a million empty parts", kMegabyte, [&] {
    // At four bytes a line this makes 262,144 delimiter lines with nothing between them.
    std::string body = repeated("--b\n", kMegabyte);
    return mime_entity_text("Content-Type: multipart/mixed; boundary=b\n", body, "UTF-8").text.size();
  });
  measure("nesting as deep as it goes, 1 MB of text inside", kMegabyte, [&] {
    std::string article = "Content-Type: text/plain\n\n" + plain;
    // Each pass wraps the article once more, so n19 ends up outermost and the plain text
    // innermost.
    for (int depth = 0; depth < 20; ++depth)
      article = "Content-Type: multipart/mixed; boundary=n" + std::to_string(depth) + "\n\n--n" +
                std::to_string(depth) + "\n" + article + "\n--n" + std::to_string(depth) + "--\n";
    // The first blank line ends the outermost header: `blank + 1` keeps that header's newline, and
    // the body starts at "--n19".
    size_t blank = article.find("\n\n");
    return mime_entity_text(article.substr(0, blank + 1), article.substr(blank + 2), "UTF-8").text.size();
  });
  measure("HTML article", kMegabyte, [&] {
    std::string html = repeated("<p>A <b>bold</b> &amp; <a href=\"x\">linked</a> line&nbsp;&#8364;</p>\n", kMegabyte);
    return html_to_text(html).size();
  });
  // No ">" occurs anywhere, so a search for the end of any tag or comment runs to the end of the
  // text.
  measure("HTML of unterminated tags and comments", kMegabyte,
          [&] { return html_to_text(repeated("<a <!-- <script &#", kMegabyte)).size(); });
  measure("header of encoded words", kMegabyte, [&] {
    return encoded_words_decode(repeated("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= =?ISO-8859-1?Q?M=FCnchen?= ", kMegabyte),
                                "ISO-8859-1")
        .size();
  });
  // The "=?" openers and "?=" closers share characters here, giving the decoder many false starts.
  measure("header of broken encoded words", kMegabyte, [&] {
    return encoded_words_decode(repeated("=?=?UTF-8?Q?=?x?Q?", kMegabyte), "ISO-8859-1").size();
  });
  // The cut is by bytes: 1,048,593 / 16 gives 65,537, which happens to end between characters,
  // after "Münc". Another sample text or fraction could split a character.
  measure("encoding a long UTF-8 subject", german.size() / 16,
          [&] { return encoded_words_header("Subject", german.substr(0, german.size() / 16)).size(); });
  return 0;
}
