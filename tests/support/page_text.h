// Reading generated page text in tests: lines, base64 data URLs and PNG headers, a
// style sheet's rules, HTML comments.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "web/web_server.h"

namespace page_text {

inline std::string body_of(const REQ_OUTPUTS& out) {
  if (!out.pEntityBody || out.ContentLength <= 0) return "";
  return std::string(reinterpret_cast<const char*>(out.pEntityBody), static_cast<size_t>(out.ContentLength));
}

// The lines of a text, each without its LF (a last line without LF counts too).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Standard base64; white space skipped; empty on a character outside the alphabet.
inline std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    if (isspace(static_cast<unsigned char>(c))) continue;
    if (c == '=') break;
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) return "";
    bits = (bits << 6) | static_cast<uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<char>((bits >> have) & 0xFF));
    }
  }
  return out;
}

struct PngHeader {
  bool valid = false;
  int width = 0, height = 0, bit_depth = 0, colour_type = -1;
};

// The IHDR of a PNG file's bytes.
inline PngHeader png_header(const std::string& png) {
  PngHeader h;
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return h;
  auto be32 = [&](size_t at) {
    return static_cast<int>((static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) |
                            static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3])));
  };
  h.width = be32(16);
  h.height = be32(20);
  h.bit_depth = static_cast<uint8_t>(png[24]);
  h.colour_type = static_cast<uint8_t>(png[25]);
  h.valid = png.compare(png.size() - 8, 4, "IEND") == 0;
  return h;
}

// The base64 text of every "url('data:image/png;base64,...')" in order, its continued
// lines joined and its white space dropped.
inline std::vector<std::string> data_urls(const std::string& text) {
  const std::string open = "url('data:image/png;base64,";
  std::vector<std::string> urls;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const size_t from = at + open.size();
    const size_t end = text.find("')", from);
    if (end == std::string::npos) break;
    std::string b64;
    for (size_t i = from; i < end; ++i) {
      if (text[i] == '\\' && i + 1 < end && text[i + 1] == '\n') {
        ++i;
        continue;
      }
      if (!isspace(static_cast<unsigned char>(text[i]))) b64.push_back(text[i]);
    }
    urls.push_back(b64);
  }
  return urls;
}

inline std::string collapse_spaces(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

inline std::string without_comments(const std::string& text, const std::string& open, const std::string& close) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t start = text.find(open, at);
    if (start == std::string::npos) break;
    out += text.substr(at, start - at);
    const size_t end = text.find(close, start + open.size());
    if (end == std::string::npos) return out;
    at = end + close.size();
  }
  return out + text.substr(at);
}

inline std::string without_html_comments(const std::string& text) { return without_comments(text, "<!--", "-->"); }

// A rule: its selector (white space collapsed, "a,\n b" as "a, b") and its declarations
// as "name: value" (white space collapsed, continued lines joined), in order.
struct Rule {
  std::string selector;
  std::vector<std::string> properties;
};
struct Sheet {
  std::vector<Rule> rules;
  std::vector<std::string> at_rules;  // the preludes of the @-blocks, such as keyframe sets
  const Rule* find(const std::string& selector) const {
    for (const Rule& r : rules)
      if (r.selector == selector) return &r;
    return nullptr;
  }
};

inline std::vector<std::string> declarations(const std::string& body) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  int paren = 0;
  auto flush = [&] {
    std::string d;
    for (size_t i = 0; i < current.size(); ++i) {
      if (current[i] == '\\' && i + 1 < current.size() && current[i + 1] == '\n') {
        ++i;
        continue;
      }
      d.push_back(current[i]);
    }
    d = collapse_spaces(d);
    const size_t colon = d.find(':');
    if (colon != std::string::npos) {
      std::string name = collapse_spaces(d.substr(0, colon));
      std::string value = collapse_spaces(d.substr(colon + 1));
      out.push_back(name + ": " + value);
    }
    current.clear();
  };
  for (char c : body) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++paren;
    } else if (c == ')') {
      --paren;
    } else if (c == ';' && paren == 0) {
      flush();
      continue;
    }
    current.push_back(c);
  }
  flush();
  return out;
}

// The rules and @-blocks of the text inside a <style> element.
inline Sheet parse_sheet(const std::string& style) {
  std::string text = without_comments(style, "/*", "*/");
  const size_t open = text.find('>');
  const size_t close = text.rfind("</style>");
  if (open != std::string::npos && close != std::string::npos && close > open)
    text = text.substr(open + 1, close - open - 1);
  Sheet sheet;
  size_t at = 0;
  for (;;) {
    const size_t brace = text.find('{', at);
    if (brace == std::string::npos) break;
    const std::string prelude = collapse_spaces(text.substr(at, brace - at));
    int depth = 1;
    size_t i = brace + 1;
    for (; i < text.size() && depth; ++i) {
      if (text[i] == '{') ++depth;
      if (text[i] == '}') --depth;
    }
    const std::string body = text.substr(brace + 1, i - brace - 2);
    if (!prelude.empty() && prelude[0] == '@')
      sheet.at_rules.push_back(prelude);
    else
      sheet.rules.push_back({prelude, declarations(body)});
    at = i;
  }
  return sheet;
}

}  // namespace page_text
