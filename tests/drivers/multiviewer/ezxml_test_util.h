// Helpers of the XML document model's tests: a tree written as one line, chain checks and
// owning handles.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/multiviewer/ezxml.h"

namespace ezxmltest {

struct DocFree {
  void operator()(ezxml* xml) const { ezxml_free(xml); }
};
using Doc = std::unique_ptr<ezxml, DocFree>;

struct TextFree {
  void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, TextFree>;

inline Doc parse(const std::string& bytes) { return Doc(ezxml_parse_buffer(bytes.data(), bytes.size())); }

inline std::string toxml(ezxml_t xml) {
  Text text(ezxml_toxml(xml));
  return text.get();
}

// Attributes as the serialiser sees them: the element's own (first of each name), then
// the defaults it does not override.
inline std::string attrs_of(ezxml_t x) {
  std::string out;
  std::vector<std::string> seen;
  for (size_t i = 0; x->attr[i]; i += 2) {
    bool dup = false;
    for (const auto& s : seen) dup = dup || s == x->attr[i];
    if (dup) continue;
    seen.emplace_back(x->attr[i]);
    out += " " + std::string(x->attr[i]) + "=" + x->attr[i + 1];
  }
  auto* root = reinterpret_cast<ezxml_root_t>(x);
  while (root->xml.parent) root = reinterpret_cast<ezxml_root_t>(root->xml.parent);
  for (size_t i = 0; root->attr[i]; ++i) {
    char** list = root->attr[i];
    if (std::strcmp(list[0], x->name) != 0) continue;
    for (size_t j = 1; list[j]; j += 3) {
      bool own = false;
      for (const auto& s : seen) own = own || s == list[j];
      if (!own && list[j + 1]) out += " " + std::string(list[j]) + "=" + list[j + 1];
    }
  }
  return out;
}

// One line per tree: name(off)[attributes]"text"{sub-tags in document order}.
inline std::string dump(ezxml_t x) {
  std::string out = std::string(x->name ? x->name : "?") + "(" + std::to_string(x->off) + ")[" + attrs_of(x) +
                    "]\"" + x->txt + "\"";
  if (x->child) {
    out += "{";
    for (ezxml_t c = x->child; c; c = c->ordered) out += dump(c);
    out += "}";
  }
  return out;
}

// The document's instructions: target:text(mark) ...
inline std::string dump_pi(ezxml_t doc) {
  auto* root = reinterpret_cast<ezxml_root_t>(doc);
  std::string out;
  for (size_t i = 0; root->pi[i]; ++i) {
    char** list = root->pi[i];
    size_t k = 1;
    while (list[k]) ++k;
    for (size_t j = 1; j < k; ++j) out += std::string(list[0]) + ":" + list[j] + "(" + list[k + 1][j - 1] + ") ";
  }
  return out;
}

// Whether `child`/`sibling`/`next` reach exactly the sub-tags that `child`/`ordered` list,
// each first-of-name in document order of first appearance and each name chain in
// document order, with `parent` set; for every element of the subtree.
inline bool chains_ok(ezxml_t x) {
  std::vector<ezxml_t> ordered;
  for (ezxml_t c = x->child; c; c = c->ordered) {
    if (c->parent != x) return false;
    ordered.push_back(c);
  }
  std::vector<ezxml_t> by_name;
  for (ezxml_t first = x->child; first; first = first->sibling)
    for (ezxml_t c = first; c; c = c->next) {
      if (std::strcmp(c->name, first->name) != 0) return false;
      by_name.push_back(c);
    }
  if (by_name.size() != ordered.size()) return false;
  std::vector<ezxml_t> expect;
  std::vector<std::string> names;
  for (ezxml_t c : ordered) {
    bool known = false;
    for (const auto& n : names) known = known || n == c->name;
    if (known) continue;
    names.emplace_back(c->name);
    for (ezxml_t d : ordered)
      if (std::strcmp(d->name, c->name) == 0) expect.push_back(d);
  }
  if (expect != by_name) return false;
  for (ezxml_t c : ordered)
    if (!chains_ok(c)) return false;
  return true;
}

}  // namespace ezxmltest
