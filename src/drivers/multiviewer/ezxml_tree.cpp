// XML document model: lookups, edits, freeing, the layout search and the serialiser.
//
// Freeing and serialising walk the tree without recursion (freeing by rotating `child`
// into `ordered`, serialising with a heap stack of the open elements), so a document of
// thousands of siblings or nested tags runs on a task's small stack.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/multiviewer/ezxml.h"
#include "drivers/multiviewer/ezxml_internal.h"

namespace {

// Frees what the record owns (attributes, text, name), not the record.
void ezxml_tree_release_fields(ezxml_t x) {
  ezxml_free_attr(x->attr);
  if (x->flags & EZXML_TXT_OWNED) std::free(x->txt);
  if (x->flags & EZXML_NAME_OWNED) std::free(x->name);
}

// Frees `x`, its subtree and its successors along `ordered`, none of them a document.
// Seen as a binary tree (`child` left, `ordered` right), each step either rotates a child
// up or frees a node without one: linear time, no stack.
void ezxml_tree_free_chain(ezxml_t x) {
  while (x) {
    if (ezxml_t c = x->child) {
      x->child = c->ordered;
      c->ordered = x;
      x = c;
    } else {
      ezxml_t next = x->ordered;
      ezxml_tree_release_fields(x);
      std::free(x);
      x = next;
    }
  }
}

// Frees what a document owns beside its elements.
void ezxml_tree_free_document_data(ezxml_root_t root) {
  constexpr size_t predefined = 10;  // the predefined entities' names and replacements
  for (size_t i = predefined; root->ent[i]; i += 2)
    if (!ezxml_within(root->ent[i + 1], root->s, root->e)) std::free(root->ent[i + 1]);
  std::free(root->ent);
  for (size_t i = 0; root->attr[i]; ++i) {
    char** list = root->attr[i];
    for (size_t j = 1; list[j]; j += 3)
      if (list[j + 1] && !ezxml_within(list[j + 1], root->s, root->e)) std::free(list[j + 1]);
    std::free(list);
  }
  if (root->attr != ezxml_nil_lists) std::free(root->attr);
  for (size_t i = 0; root->pi[i]; ++i) {
    char** list = root->pi[i];
    size_t k = 1;
    while (list[k]) ++k;
    std::free(list[k + 1]);
    std::free(list);
  }
  if (root->pi != ezxml_nil_lists) std::free(root->pi);
  if (root->len == SIZE_MAX) std::free(root->m);
  std::free(root->u);
}

// Index of the attribute `name` in the element's list (name slot), or of its terminator.
size_t ezxml_tree_attr_slot(char** attr, const char* name) {
  size_t i = 0;
  while (attr[i] && std::strcmp(attr[i], name) != 0) i += 2;
  return i;
}

// Escape tables: what a byte becomes in text and in an attribute value (null: itself).
struct ezxml_tree_escapes {
  const char* text[256];
  const char* attr[256];
  constexpr ezxml_tree_escapes() : text{}, attr{} {
    set('&', "&amp;", true);
    set('<', "&lt;", true);
    set('>', "&gt;", true);
    set('\r', "&#xD;", true);
    set('"', "&quot;", false);
    set('\n', "&#xA;", false);
    set('\t', "&#x9;", false);
  }
  constexpr void set(char c, const char* rep, bool in_text) {
    const auto i = static_cast<unsigned char>(c);
    attr[i] = rep;
    if (in_text) text[i] = rep;
  }
};
constexpr ezxml_tree_escapes ezxml_tree_esc;

// The serialiser's output: a malloc'd block grown geometrically, freed unless released.
class ezxml_tree_out {
 public:
  explicit ezxml_tree_out(size_t cap) : buf_(static_cast<char*>(ezxml_xmalloc(cap))), cap_(cap) {}
  ezxml_tree_out(const ezxml_tree_out&) = delete;
  ezxml_tree_out& operator=(const ezxml_tree_out&) = delete;
  ~ezxml_tree_out() { std::free(buf_); }

  ezxml_tree_out& operator+=(char c) {
    *room(1) = c;
    ++len_;
    return *this;
  }
  ezxml_tree_out& operator+=(const char* s) {
    append(s, std::strlen(s));
    return *this;
  }
  void append(const char* s, size_t n) {
    std::memcpy(room(n), s, n);
    len_ += n;
  }
  // Room for `n` more bytes (and a terminator): where to write them.
  char* room(size_t n) {
    if (len_ + n + 1 > cap_) {
      cap_ = std::max(len_ + n + 1, 2 * cap_);
      buf_ = static_cast<char*>(ezxml_xrealloc(buf_, cap_));
    }
    return buf_ + len_;
  }
  // Takes the bytes written at room()'s pointer, up to `end`.
  void commit(const char* end) { len_ = static_cast<size_t>(end - buf_); }
  // The terminated text, shrunk to its length; the block is the caller's.
  char* release() {
    buf_[len_] = '\0';
    char* text = static_cast<char*>(ezxml_xrealloc(buf_, len_ + 1));
    buf_ = nullptr;
    return text;
  }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

void ezxml_tree_escape(ezxml_tree_out& out, const char* s, size_t n, bool in_attr) {
  const char* const* table = in_attr ? ezxml_tree_esc.attr : ezxml_tree_esc.text;
  constexpr size_t longest = 6;  // "&quot;"
  char* w = out.room(longest * n);
  for (const char* end = s + n; s < end; ++s) {
    if (const char* rep = table[static_cast<unsigned char>(*s)]) {
      while (*rep) *w++ = *rep++;
    } else {
      *w++ = *s;
    }
  }
  out.commit(w);
}

void ezxml_tree_write_attr(ezxml_tree_out& out, const char* name, const char* value) {
  out += ' ';
  out += name;
  out += "=\"";
  ezxml_tree_escape(out, value, std::strlen(value), true);
  out += '"';
}

// "<name" with its attributes (a repeated name written once, as the lookup sees it) and
// the defaults it does not override, then ">".
void ezxml_tree_write_open(ezxml_tree_out& out, ezxml_t x, char*** defaults) {
  out += '<';
  out += x->name;
  for (size_t i = 0; x->attr[i]; i += 2) {
    if (ezxml_tree_attr_slot(x->attr, x->attr[i]) != i) continue;
    ezxml_tree_write_attr(out, x->attr[i], x->attr[i + 1]);
  }
  for (size_t i = 0; defaults[i]; ++i) {
    char** list = defaults[i];
    if (std::strcmp(list[0], x->name) != 0) continue;
    for (size_t j = 1; list[j]; j += 3) {
      if (!list[j + 1] || x->attr[ezxml_tree_attr_slot(x->attr, list[j])]) continue;
      ezxml_tree_write_attr(out, list[j], list[j + 1]);
    }
    break;
  }
  out += '>';
}

void ezxml_tree_write_close(ezxml_tree_out& out, ezxml_t x) {
  out += "</";
  out += x->name;
  out += '>';
}

// One open element of the serialiser's walk: the element and its text's length.
struct ezxml_tree_open {
  ezxml_t x;
  size_t len;
};

// Writes `top` and its subtree (its `parent` and `ordered` already set aside). Mixed
// content: each sub-tag is preceded by the parent's text from the previous sub-tag's `off`
// to its own, and the last by the rest of the text.
void ezxml_tree_write(ezxml_tree_out& out, ezxml_t top, char*** defaults) {
  std::vector<ezxml_tree_open> open;
  ezxml_t x = top;
  size_t start = 0;
  for (;;) {
    if (!open.empty()) {
      const ezxml_tree_open& p = open.back();
      const size_t a = std::min(start, p.len);
      const size_t b = std::min(x->off, p.len);
      if (a < b) ezxml_tree_escape(out, p.x->txt + a, b - a, false);
    }
    ezxml_tree_write_open(out, x, defaults);
    if (x->child) {
      open.push_back({x, std::strlen(x->txt)});
      x = x->child;
      start = 0;
      continue;
    }
    ezxml_tree_escape(out, x->txt, std::strlen(x->txt), false);
    ezxml_tree_write_close(out, x);
    for (;;) {
      if (open.empty()) return;
      if (x->ordered) {
        start = x->off;
        x = x->ordered;
        break;
      }
      const ezxml_tree_open p = open.back();
      open.pop_back();
      const size_t a = std::min(x->off, p.len);
      ezxml_tree_escape(out, p.x->txt + a, p.len - a, false);
      ezxml_tree_write_close(out, p.x);
      x = p.x;
    }
  }
}

// Writes the document's instructions whose position mark is `mark`.
void ezxml_tree_write_pi(ezxml_tree_out& out, ezxml_root_t root, char mark) {
  for (size_t i = 0; root->pi[i]; ++i) {
    char** list = root->pi[i];
    size_t k = 1;
    while (list[k]) ++k;
    const char* marks = list[k + 1];
    for (size_t j = 1; j < k; ++j) {
      if (marks[j - 1] != mark) continue;
      if (mark == '>') out += '\n';
      out += "<?";
      out += list[0];
      if (list[j][0]) out += ' ';
      out += list[j];
      out += "?>";
      if (mark == '<') out += '\n';
    }
  }
}

}  // namespace

ezxml_t ezxml_child(ezxml_t xml, const char* name) {
  if (!xml || !name) return nullptr;
  ezxml_t x = xml->child;
  while (x && std::strcmp(name, x->name) != 0) x = x->sibling;
  return x;
}

ezxml_t ezxml_idx(ezxml_t xml, int idx) {
  for (; xml && idx > 0; --idx) xml = xml->next;
  return xml;
}

ezxml_t ezxml_vget(ezxml_t xml, va_list ap) {
  for (;;) {
    const char* name = va_arg(ap, const char*);
    if (!name || !*name || !xml) return xml;
    const int idx = va_arg(ap, int);
    xml = ezxml_child(xml, name);
    if (idx < 0) return xml;
    xml = ezxml_idx(xml, idx);
  }
}

ezxml_t ezxml_get(ezxml_t xml, ...) {
  va_list ap;
  va_start(ap, xml);
  ezxml_t found = ezxml_vget(xml, ap);
  va_end(ap);
  return found;
}

const char* ezxml_attr(ezxml_t xml, const char* attr) {
  if (!xml || !xml->attr || !attr) return nullptr;
  const size_t i = ezxml_tree_attr_slot(xml->attr, attr);
  if (xml->attr[i]) return xml->attr[i + 1];
  if (!xml->name) return nullptr;
  ezxml_root_t root = ezxml_root_of(xml);
  for (size_t j = 0; root->attr[j]; ++j) {
    char** list = root->attr[j];
    if (std::strcmp(list[0], xml->name) != 0) continue;
    for (size_t k = 1; list[k]; k += 3)
      if (std::strcmp(list[k], attr) == 0) return list[k + 1];
    return nullptr;
  }
  return nullptr;
}

char** ezxml_pi(ezxml_t xml, const char* target) {
  if (!xml || !target) return EZXML_NIL;
  ezxml_root_t root = ezxml_root_of(xml);
  for (size_t i = 0; root->pi[i]; ++i)
    if (std::strcmp(root->pi[i][0], target) == 0) return root->pi[i] + 1;
  return EZXML_NIL;
}

ezxml_t ezxml_add_child(ezxml_t xml, const char* name, size_t off) {
  if (!xml) return nullptr;
  return ezxml_insert(ezxml_new_element(name, off), xml, off);
}

ezxml_t ezxml_insert(ezxml_t xml, ezxml_t dest, size_t off) {
  if (!xml) return nullptr;
  xml->next = xml->sibling = xml->ordered = nullptr;
  xml->off = off;
  xml->parent = dest;
  if (!dest) return xml;
  ezxml_t head = dest->child;
  if (!head) {
    dest->child = xml;
    return xml;
  }
  // Document order: first when it stands before the first sub-tag, else after the last
  // one standing at or before it.
  if (off < head->off) {
    xml->ordered = head;
    dest->child = xml;
  } else {
    ezxml_t cur = head;
    while (cur->ordered && cur->ordered->off <= off) cur = cur->ordered;
    xml->ordered = cur->ordered;
    cur->ordered = xml;
  }
  // Its name's chain.
  ezxml_t prev = nullptr;
  ezxml_t first = head;
  while (first && std::strcmp(first->name, xml->name) != 0) {
    prev = first;
    first = first->sibling;
  }
  if (first && first->off <= off) {
    ezxml_t cur = first;
    while (cur->next && cur->next->off <= off) cur = cur->next;
    xml->next = cur->next;
    cur->next = xml;
    return xml;
  }
  // It becomes the first of its name, and the old first leaves the sibling chain. When
  // that was the first sub-tag, `xml` stands before it (it is the new `child`) and takes
  // over its link: leaving `xml` linked to it as well would keep a tag on the sibling
  // chain after a cut of it had taken it out of the tree.
  if (first) {
    xml->next = first;
    if (first == head) {
      xml->sibling = first->sibling;
      first->sibling = nullptr;
      return xml;
    }
    prev->sibling = first->sibling;
    first->sibling = nullptr;
  }
  ezxml_t before = nullptr;
  ezxml_t after = head;
  while (after && after->off <= off) {
    before = after;
    after = after->sibling;
  }
  xml->sibling = after;
  if (before) before->sibling = xml;
  return xml;
}

ezxml_t ezxml_cut(ezxml_t xml) {
  if (!xml) return nullptr;
  if (xml->next) xml->next->sibling = xml->sibling;
  if (ezxml_t parent = xml->parent) {
    ezxml_t cur = parent->child;
    if (cur == xml) {
      // The sibling chain starts at the first sub-tag: the new first moves to its head
      // (the chain goes on with what replaced `xml` in it), so that no tag that stays
      // loses its place and no link is left to `xml`.
      ezxml_t rest = xml->next ? xml->next : xml->sibling;
      ezxml_t first = xml->ordered;
      parent->child = first;
      if (first && first != rest) {
        ezxml_t p = rest;
        while (p && p->sibling != first) p = p->sibling;
        if (p) p->sibling = first->sibling;
        first->sibling = rest;
      }
    } else {
      while (cur && cur->ordered != xml) cur = cur->ordered;
      if (cur) cur->ordered = xml->ordered;
      ezxml_t prev = nullptr;
      cur = parent->child;
      while (cur && std::strcmp(cur->name, xml->name) != 0) {
        prev = cur;
        cur = cur->sibling;
      }
      if (cur == xml) {
        if (prev) prev->sibling = xml->next ? xml->next : xml->sibling;
      } else {
        while (cur && cur->next && cur->next != xml) cur = cur->next;
        if (cur && cur->next) cur->next = xml->next;
      }
    }
  }
  xml->next = xml->sibling = xml->ordered = nullptr;
  return xml;
}

ezxml_t ezxml_set_txt(ezxml_t xml, const char* txt) {
  if (!xml) return nullptr;
  if (xml->flags & EZXML_TXT_OWNED) std::free(xml->txt);
  xml->flags = static_cast<short>(xml->flags & ~EZXML_TXT_OWNED);
  xml->txt = const_cast<char*>(txt);
  return xml;
}

ezxml_t ezxml_set_attr(ezxml_t xml, const char* name, const char* value) {
  if (!xml || !xml->attr || !name) return xml;
  const bool take = (xml->flags & EZXML_TAKE_ATTR) != 0;
  xml->flags = static_cast<short>(xml->flags & ~EZXML_TAKE_ATTR);
  size_t l = ezxml_tree_attr_slot(xml->attr, name);
  if (!xml->attr[l]) {
    if (!value) {
      if (take) std::free(const_cast<char*>(name));  // handed over, and nothing to keep
      return xml;
    }
    // Appended: name, value, null, marker string one character longer.
    char* marks;
    if (xml->attr == EZXML_NIL) {
      xml->attr = static_cast<char**>(ezxml_xmalloc(4 * sizeof(char*)));
      marks = static_cast<char*>(ezxml_xmalloc(2));
    } else {
      marks = xml->attr[l + 1];
      xml->attr = static_cast<char**>(ezxml_xrealloc(xml->attr, (l + 4) * sizeof(char*)));
      marks = static_cast<char*>(ezxml_xrealloc(marks, l / 2 + 2));
    }
    marks[l / 2] = static_cast<char>(take ? (' ' | EZXML_ATTR_NAME_OWNED) : ' ');
    marks[l / 2 + 1] = '\0';
    xml->attr[l] = const_cast<char*>(name);
    xml->attr[l + 1] = ezxml_empty_txt;
    xml->attr[l + 2] = nullptr;
    xml->attr[l + 3] = marks;
  } else if (take) {
    std::free(const_cast<char*>(name));  // the list keeps its own
  }
  size_t end = l;
  while (xml->attr[end]) end += 2;
  auto* marks = reinterpret_cast<unsigned char*>(xml->attr[end + 1]);
  const size_t k = l / 2;
  if (marks[k] & EZXML_ATTR_VALUE_OWNED) std::free(xml->attr[l + 1]);
  if (take) marks[k] = static_cast<unsigned char>(marks[k] | EZXML_ATTR_VALUE_OWNED);
  else marks[k] = static_cast<unsigned char>(marks[k] & ~EZXML_ATTR_VALUE_OWNED);
  if (value) {
    xml->attr[l + 1] = const_cast<char*>(value);
    return xml;
  }
  // Removed: its name goes when owned, and the gap closes in the list and the markers.
  if (marks[k] & EZXML_ATTR_NAME_OWNED) std::free(xml->attr[l]);
  std::memmove(xml->attr + l, xml->attr + l + 2, (end + 2 - (l + 2)) * sizeof(char*));
  std::memmove(marks + k, marks + k + 1, end / 2 - k);  // the terminator moves too
  return xml;
}

ezxml_t ezxml_set_flag(ezxml_t xml, short flag) {
  if (xml) xml->flags = static_cast<short>(xml->flags | flag);
  return xml;
}

void ezxml_free_attr(char** attr) {
  if (!attr || attr == EZXML_NIL) return;
  size_t i = 0;
  while (attr[i]) i += 2;
  const auto* marks = reinterpret_cast<const unsigned char*>(attr[i + 1]);
  for (size_t j = 0; j < i / 2; ++j) {
    if (marks[j] & EZXML_ATTR_NAME_OWNED) std::free(attr[2 * j]);
    if (marks[j] & EZXML_ATTR_VALUE_OWNED) std::free(attr[2 * j + 1]);
  }
  std::free(attr[i + 1]);
  std::free(attr);
}

void ezxml_free(ezxml_t xml) {
  if (!xml) return;
  if (xml->parent) {
    ezxml_tree_free_chain(xml);
    return;
  }
  auto* root = reinterpret_cast<ezxml_root_t>(xml);
  ezxml_tree_free_chain(xml->child);
  ezxml_tree_free_chain(xml->ordered);
  ezxml_tree_free_document_data(root);
  ezxml_tree_release_fields(xml);
  std::free(root);
}

void ezxml_removeall(ezxml_t xml) {
  if (!xml) return;
  ezxml_cut(xml);
  xml->parent = nullptr;
  ezxml_free(xml);
}

void ezxml_check(ezxml_t xml) {
  if (xml && !xml->parent && reinterpret_cast<ezxml_root_t>(xml)->len == SIZE_MAX) std::fputs("\r\n", stdout);
}

ezxml_t tmvctrl_find(ezxml_t xml, const char* tag, const char* endtag) {
  if (!xml || !tag) return nullptr;
  auto named = [](ezxml_t x, const char* name) { return x->name && std::strcmp(x->name, name) == 0; };
  ezxml_t cur = xml;
  while (!named(cur, tag)) {
    const bool pass = !(endtag && named(cur, endtag));
    if (pass && cur->child) {
      cur = cur->child;
      continue;
    }
    if (pass && cur->sibling) {
      cur = cur->sibling;
      continue;
    }
    while (cur->parent) {
      cur = cur->parent;
      if (cur->next) {
        cur = cur->next;
        break;
      }
    }
    if (!cur->parent) break;
  }
  return named(cur, tag) ? cur : nullptr;
}

char* ezxml_toxml(ezxml_t xml) {
  if (!xml || !xml->name) {
    char* empty = static_cast<char*>(ezxml_xmalloc(1));
    empty[0] = '\0';
    return empty;
  }
  ezxml_root_t root = ezxml_root_of(xml);
  // A tree written back is about as long as the text it was parsed from.
  const size_t parsed = root->s && root->e > root->s ? static_cast<size_t>(root->e - root->s) : 0;
  ezxml_tree_out out(parsed + 1024);
  ezxml_t parent = xml->parent;
  ezxml_t ordered = xml->ordered;
  if (!parent) ezxml_tree_write_pi(out, root, '<');
  xml->parent = nullptr;
  xml->ordered = nullptr;
  ezxml_tree_write(out, xml, root->attr);
  xml->parent = parent;
  xml->ordered = ordered;
  if (!parent) ezxml_tree_write_pi(out, root, '>');
  return out.release();
}
