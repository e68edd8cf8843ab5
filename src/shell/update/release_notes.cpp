// Release notes arrive as a little HTML; the page shows plain lines.
#include "core/text.h"
#include "shell/update/update.h"

namespace kestrova {
namespace {

// Matches are found left to right without overlap and the search resumes after each match in the
// old text, so inserted text is never searched again by the same call; callers pass a non-empty
// `from`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// Drops everything from a '<' up to the next '>', both included; a '>' outside a tag is dropped
// too, and an unclosed '<' drops the rest of the text.
std::string strip_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

// The next kept line from `pos`: trimmed, never empty; false when none is left.
bool next_note_line(std::string_view text, std::size_t& pos, std::string_view& line) {
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(pos, end - pos);
    // Moves past the newline, or to the end for the last piece, so the loop always advances and
    // stops.
    pos = end == text.size() ? end : end + 1;
    // Only a '\r' right before a '\n' is removed here, which turns CRLF endings into plain lines.
    if (piece.ends_with('\r') && end < text.size()) piece.remove_suffix(1);
    piece = trim_unicode_space(piece);
    if (!piece.empty()) {
      line = piece;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> collect_note_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  std::string_view line;
  while (next_note_line(text, pos, line)) lines.emplace_back(line);
  return lines;
}

std::string convert_release_notes(std::string_view html) {
  std::string text(html);
  // These exact lowercase spellings become line breaks before stripping; any other tag simply
  // disappears, so "a<b>c</b>" stays on one line as "ac".
  for (std::string_view tag : {"<br/>", "<br />", "<br>", "</p>", "</div>", "</li>"}) {
    replace_all(text, tag, "\n");
  }
  // Done before strip_markup so the bullet survives; "<li>x</li>" becomes a middle-dot bullet
  // line.
  replace_all(text, "<li>", "\u00B7 ");
  text = strip_markup(text);
  replace_all(text, "&nbsp;", " ");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  // &amp; is decoded last, so "&amp;lt;" ends as the literal text "&lt;" and not as "<".
  replace_all(text, "&amp;", "&");
  replace_all(text, "&quot;", "\"");
  std::string out;
  const std::string* previous = nullptr;
  const auto lines = collect_note_lines(text);
  for (const std::string& line : lines) {
    // Only directly repeated lines are collapsed; lines are joined by '\n' with none at the end,
    // and `previous` points into `lines`, which is not changed during the loop.
    if (previous && *previous == line) continue;
    if (previous) out += '\n';
    out += line;
    previous = &line;
  }
  return out;
}

}  // namespace kestrova
