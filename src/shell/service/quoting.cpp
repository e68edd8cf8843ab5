/*
 * Three escapers, each of which walks the text once, byte by byte, and copies every byte not named
 * in a case unchanged; multi-byte UTF-8 therefore passes through intact.
 */
#include "shell/service/quoting.h"

namespace kestrova {

std::string xml_escape(std::string_view text) {
  std::string out;
  // This is only a lower bound; each escaped character adds several bytes.
  out.reserve(text.size());
  // One pass gives the same result as the four ordered replacements, ampersand first.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Inside single quotes nothing else is special, so only an apostrophe needs the quote
      // closed, an escaped apostrophe, and the quote reopened.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string desktop_exec_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";  // the quoting backslash, doubled by the string escape
        out += c;
        break;
      case '\\':
        // Four backslashes are written, so an input a\b becomes "a\\\\b", while a$b becomes
        // "a\\$b".
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace kestrova
