// An HTML-only article made readable as plain text. This is a small
// conversion, not a renderer:
// - tags are removed; <br> gives a line break; <p>, <h1> to <h6>,
//   <blockquote>, <pre>, <ul>, <ol>, <table> and <hr> stand apart as
//   paragraphs, <div>, <tr>, <dt>, <dd> begin a new line, <li> a new line
//   with "* ", and <td>, <th> are separated by a space;
// - what <script>, <style>, <head> and <title> hold is dropped, as are
//   comments, <!DOCTYPE> and <?...?>;
// - white space runs become one space, as a browser shows them, except
//   inside <pre>, which is kept as it is;
// - the entities &amp; &lt; &gt; &quot; &apos; &nbsp; (a plain space),
//   &#NNN; and &#xHH; are decoded, with a few more (&copy; &reg; &mdash;
//   &ndash; &hellip; &laquo; &raquo; &euro; &shy;); an unknown entity stays
//   as it is, a number that is no character becomes "?";
// - a "<" that begins no tag, or whose tag never ends, is kept as text.
// Links and images leave only their text. The work is linear in the input.
#pragma once

#include <string>
#include <string_view>

// UTF-8 HTML in, UTF-8 text with LF line ends out.
std::string html_to_text(std::string_view html);
