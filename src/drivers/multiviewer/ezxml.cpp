// XML document model: records and the in-place parser.
//
// The parser works inside one writable buffer: names, values and texts are cut out of it by
// writing terminators, and memory is allocated only where decoding makes a text longer,
// where an element's text arrives in several pieces, and for the lists. Every scan is
// bounded by the end of the buffer; the buffer's last byte is kept apart (a terminator is
// written in its place) and only tells whether the document ended with ">".
//
// Entity expansion is bounded per document: the replacement texts pushed while decoding
// may add up to 64 times the document's length (at least 64 KiB); a reference past that
// stays as text, as an unknown name does. Expansion pushes replacements on an explicit
// stack and scans each character once, and the circularity check visits each entity at
// most once, so a small document of nested entities cannot take the unit's memory or time.
#include "drivers/multiviewer/ezxml.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drivers/multiviewer/ezxml_internal.h"

char* EZXML_NIL[] = {nullptr};
char** ezxml_nil_lists[] = {nullptr};
char ezxml_empty_txt[] = "";

void* ezxml_xmalloc(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) std::abort();
  return block;
}

void* ezxml_xrealloc(void* block, size_t size) {
  void* grown = std::realloc(block, size ? size : 1);
  if (!grown) std::abort();
  return grown;
}

ezxml_root_t ezxml_root_of(ezxml_t xml) {
  while (xml->parent) xml = xml->parent;
  return reinterpret_cast<ezxml_root_t>(xml);
}

ezxml_t ezxml_new_element(const char* name, size_t off) {
  auto* xml = static_cast<ezxml_t>(ezxml_xmalloc(sizeof(struct ezxml)));
  *xml = {};
  xml->name = const_cast<char*>(name);
  xml->attr = EZXML_NIL;
  xml->txt = ezxml_empty_txt;
  xml->off = off;
  return xml;
}

namespace {

// The predefined entities: names with their ";", replacements as character references.
const char* const ezxml_predefined_ent[] = {"lt;", "&#60;", "gt;", "&#62;", "quot;", "&#34;",
                                            "apos;", "&#39;", "amp;", "&#38;"};
constexpr size_t ezxml_predefined_count = sizeof(ezxml_predefined_ent) / sizeof(ezxml_predefined_ent[0]);

constexpr size_t ezxml_expand_factor = 64;
constexpr size_t ezxml_expand_floor = 64 * 1024;

// Character classes of the scanner.
constexpr unsigned char ezxml_cc_ws = 0x01;          // tab, CR, LF, blank
constexpr unsigned char ezxml_cc_name_start = 0x02;  // letters, "_", ":", 0x80 and above
constexpr unsigned char ezxml_cc_tag_end = 0x04;     // ends a tag name: white space, "/", ">"
constexpr unsigned char ezxml_cc_attr_end = 0x08;    // ends an attribute name: also "="

struct ezxml_class_table {
  unsigned char c[256];
  constexpr ezxml_class_table() : c{} {
    for (int i = 0; i < 256; ++i) {
      unsigned char v = 0;
      const bool ws = i == '\t' || i == '\r' || i == '\n' || i == ' ';
      if (ws) v |= ezxml_cc_ws | ezxml_cc_tag_end | ezxml_cc_attr_end;
      if ((i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z') || i == '_' || i == ':' || i >= 0x80)
        v |= ezxml_cc_name_start;
      if (i == '/' || i == '>') v |= ezxml_cc_tag_end | ezxml_cc_attr_end;
      if (i == '=') v |= ezxml_cc_attr_end;
      c[i] = v;
    }
  }
};
constexpr ezxml_class_table ezxml_cc;

inline bool ezxml_is(char ch, unsigned char cls) { return (ezxml_cc.c[static_cast<unsigned char>(ch)] & cls) != 0; }

inline char* ezxml_skip_ws(char* p, const char* end) {
  while (p < end && ezxml_is(*p, ezxml_cc_ws)) ++p;
  return p;
}

inline bool ezxml_starts(const char* p, const char* end, const char* lit) {
  const size_t n = std::strlen(lit);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, lit, n) == 0;
}

// Appends `v` as UTF-8 (up to six bytes for 31-bit values).
void ezxml_put_utf8(std::string& out, uint32_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
    return;
  }
  int n = v < 0x800 ? 2 : v < 0x10000 ? 3 : v < 0x200000 ? 4 : v < 0x4000000 ? 5 : 6;
  static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  char bytes[6];
  for (int i = n - 1; i > 0; --i) {
    bytes[i] = static_cast<char>(0x80 | (v & 0x3F));
    v >>= 6;
  }
  bytes[0] = static_cast<char>(lead[n] | v);
  out.append(bytes, static_cast<size_t>(n));
}

// A character reference at `p` ("&#" decimal ";" or "&#x" hexadecimal ";"): its value and
// length, or false when it stays as text (no digits, no ";", 0, or past 31 bits).
bool ezxml_char_ref(const char* p, const char* end, uint32_t* value, size_t* used) {
  const char* q = p + 2;
  const bool hex = q < end && *q == 'x';
  if (hex) ++q;
  const char* digits = q;
  uint64_t v = 0;
  for (; q < end; ++q) {
    int d;
    const char ch = *q;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else break;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (v > 0x7FFFFFFF) return false;
  }
  if (q == digits || q >= end || *q != ';' || v == 0) return false;
  *value = static_cast<uint32_t>(v);
  *used = static_cast<size_t>(q + 1 - p);
  return true;
}

// Index of an entity list by name: a reference is looked up in time of its own length, not
// the list's. Names end with their ";"; a name holding a ";" before its end could start a
// text that another name's key does not, so with one of those the list is scanned instead.
struct ezxml_ent_index {
  std::unordered_map<std::string_view, size_t> first;  // name -> slot of its first entry
  size_t longest = 0;
  bool odd = false;

  void add(char** ent, size_t slot) {
    const std::string_view name(ent[slot]);
    longest = std::max(longest, name.size());
    if (name.empty() || name.find(';') != name.size() - 1) odd = true;
    first.emplace(name, slot);
  }
  void add_all(char** ent) {
    for (size_t i = 0; ent[i]; i += 2) add(ent, i);
  }
};

// The first entity of `ent` whose name (with its ";") starts [p, end): its slot in the list
// (name, then replacement) and the name's length; null when none.
char** ezxml_ent_find(char** ent, const ezxml_ent_index& index, const char* p, const char* end, size_t* name_len) {
  const size_t room = static_cast<size_t>(end - p);
  if (!room) return nullptr;
  if (!index.odd) {
    const void* semi = std::memchr(p, ';', std::min(room, index.longest));
    if (!semi) return nullptr;
    const auto n = static_cast<size_t>(static_cast<const char*>(semi) + 1 - p);
    const auto it = index.first.find(std::string_view(p, n));
    if (it == index.first.end()) return nullptr;
    *name_len = n;
    return ent + it->second;
  }
  for (size_t i = 0; ent[i]; i += 2) {
    const char* name = ent[i];
    if (name[0] != *p) continue;
    const size_t n = std::strlen(name);
    if (n <= room && std::memcmp(name, p, n) == 0) {
      *name_len = n;
      return ent + i;
    }
  }
  return nullptr;
}

// White space steps of the attribute modes on [s, s + n): every white-space character
// becomes a blank; in token mode runs collapse and the ends are trimmed. Returns the length.
size_t ezxml_attr_ws(char* s, size_t n, char t) {
  if (t != ' ' && t != '*') return n;
  for (size_t i = 0; i < n; ++i)
    if (ezxml_is(s[i], ezxml_cc_ws)) s[i] = ' ';
  if (t != '*') return n;
  size_t w = 0;
  for (size_t r = 0; r < n; ++r) {
    if (s[r] == ' ' && (w == 0 || s[w - 1] == ' ')) continue;
    s[w++] = s[r];
  }
  if (w && s[w - 1] == ' ') --w;
  return w;
}

// What the decoder's first pass notes of each byte.
constexpr unsigned char ezxml_dc_cr = 0x01;
constexpr unsigned char ezxml_dc_amp = 0x02;
constexpr unsigned char ezxml_dc_pct = 0x04;
constexpr unsigned char ezxml_dc_ws = 0x08;  // tab or LF: blanks in attribute values
constexpr unsigned char ezxml_dc_nul = 0x80;

struct ezxml_decode_table {
  unsigned char c[256];
  constexpr ezxml_decode_table() : c{} {
    c[0] = ezxml_dc_nul;
    c[static_cast<unsigned char>('\r')] = ezxml_dc_cr;
    c[static_cast<unsigned char>('&')] = ezxml_dc_amp;
    c[static_cast<unsigned char>('%')] = ezxml_dc_pct;
    c[static_cast<unsigned char>('\t')] = ezxml_dc_ws;
    c[static_cast<unsigned char>('\n')] = ezxml_dc_ws;
  }
};
constexpr ezxml_decode_table ezxml_decode_class;

struct ezxml_frame {
  const char* p;
  const char* end;
};

// Decodes the terminated text `s` of `n` bytes (up to its first terminator) in mode `t`
// ("&" element content, "c" CDATA, " " CDATA attribute, "*" token attribute, "%" entity
// value). Returns `s` when the result fits in place, else a malloc'd block the caller
// owns; `*out_len` is the result's length. `*budget` is the replacement text the document
// may still expand.
char* ezxml_decode(char* s, size_t n, char** ent, const ezxml_ent_index& index, char t, size_t* budget,
                   size_t* out_len) {
  // One pass notes what the text holds (and where a terminator inside it ends it).
  unsigned seen = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char k = ezxml_decode_class.c[static_cast<unsigned char>(s[i])];
    if (!k) continue;
    if (k == ezxml_dc_nul) {
      n = i;
      break;
    }
    seen |= k;
  }
  // Line ends: CR becomes LF, an LF after it goes.
  if (seen & ezxml_dc_cr) {
    char* w = static_cast<char*>(std::memchr(s, '\r', n));
    const char* end = s + n;
    for (const char* r = w; r < end;) {
      if (*r == '\r') {
        *w++ = '\n';
        ++r;
        if (r < end && *r == '\n') ++r;
      } else {
        *w++ = *r++;
      }
    }
    *w = '\0';
    n = static_cast<size_t>(w - s);
  }
  if (t == 'c') {
    *out_len = n;
    return s;
  }
  const char ref = t == '%' ? '%' : '&';
  if (!(seen & ezxml_dc_amp) && !(ref == '%' && (seen & ezxml_dc_pct))) {
    if (t == '*' || (t == ' ' && (seen & (ezxml_dc_ws | ezxml_dc_cr)))) n = ezxml_attr_ws(s, n, t);
    s[n] = '\0';
    *out_len = n;
    return s;
  }

  std::string out;
  out.reserve(n + 16);
  std::vector<ezxml_frame> stack;
  stack.push_back({s, s + n});
  while (!stack.empty()) {
    ezxml_frame& f = stack.back();
    const char* run = f.p;
    while (run < f.end && *run != '&' && *run != ref) ++run;
    out.append(f.p, run);
    f.p = run;
    if (f.p >= f.end) {
      stack.pop_back();
      continue;
    }
    const char ch = *f.p;
    if (ch == '&' && f.p + 1 < f.end && f.p[1] == '#') {
      uint32_t value;
      size_t used;
      if (ezxml_char_ref(f.p, f.end, &value, &used)) {
        ezxml_put_utf8(out, value);
        f.p += used;
        continue;
      }
    } else if (ch == ref && f.p + 1 < f.end) {
      size_t name_len;
      if (char** slot = ezxml_ent_find(ent, index, f.p + 1, f.end, &name_len)) {
        const char* rep = slot[1];
        const size_t rep_len = std::strlen(rep);
        if (rep_len <= *budget) {
          *budget -= rep_len;
          f.p += 1 + name_len;
          stack.push_back({rep, rep + rep_len});  // invalidates f
          continue;
        }
      }
    }
    out.push_back(ch);
    ++f.p;
  }
  const size_t m = ezxml_attr_ws(out.data(), out.size(), t);
  *out_len = m;
  if (m <= n) {
    std::memcpy(s, out.data(), m);
    s[m] = '\0';
    return s;
  }
  char* grown = static_cast<char*>(ezxml_xmalloc(m + 1));
  std::memcpy(grown, out.data(), m);
  grown[m] = '\0';
  return grown;
}

// Circularity check: false when `s` refers to `name` directly or through the entities of
// `ent` (references start with `ref`). Each entity's text is visited at most once.
bool ezxml_ent_ok(const char* name, const char* s, char** ent, const ezxml_ent_index& index, char ref) {
  size_t count = 0;
  while (ent[2 * count]) ++count;
  std::vector<bool> seen(count, false);
  std::vector<const char*> todo{s};
  const size_t name_len = std::strlen(name);
  while (!todo.empty()) {
    const char* text = todo.back();
    todo.pop_back();
    const char* end = text + std::strlen(text);
    for (const char* a = std::strchr(text, ref); a; a = std::strchr(a + 1, ref)) {
      if (static_cast<size_t>(end - (a + 1)) >= name_len && std::memcmp(a + 1, name, name_len) == 0)
        return false;
      size_t used;
      if (char** slot = ezxml_ent_find(ent, index, a + 1, end, &used)) {
        const auto i = static_cast<size_t>(slot - ent) / 2;
        if (!seen[i]) {
          seen[i] = true;
          todo.push_back(slot[1]);
        }
      }
    }
  }
  return true;
}

// Parse state of one open element (the innermost open element gets the new sub-tags).
struct ezxml_open_state {
  size_t len = 0;              // length of its text so far
  size_t cap = 0;              // room of its grown text block; 0 while not grown
  bool has_text = false;       // a piece of text has been taken
  ezxml_t last_child = nullptr;
  size_t names_start = 0;      // its entries in ezxml_parser::names
};

// First and last sub-tag of one name under the innermost open element.
struct ezxml_name_chain {
  ezxml_t first;
  ezxml_t last;
};

// A parent's name chains past the first few are found through a hash on (parent, name),
// so that a parent of thousands of differently named sub-tags parses in linear time.
constexpr size_t ezxml_chains_scanned = 8;

struct ezxml_chain_key {
  ezxml_t parent;
  std::string_view name;
  bool operator==(const ezxml_chain_key&) const = default;
};

struct ezxml_chain_hash {
  size_t operator()(const ezxml_chain_key& k) const {
    return std::hash<std::string_view>()(k.name) ^ (std::hash<const void*>()(k.parent) * 31u);
  }
};

struct ezxml_parser {
  ezxml_root_t root = nullptr;
  char* e = nullptr;   // the terminator written in place of the last byte
  char last = '\0';    // the last byte, kept apart
  size_t budget = 0;   // replacement text still allowed
  std::vector<ezxml_open_state> open;
  std::vector<ezxml_name_chain> names;
  std::unordered_map<ezxml_chain_key, size_t, ezxml_chain_hash> chain_index;  // into `names`
  ezxml_ent_index ent_index;  // of the document's entity list
  // Attributes of the tag being read: name, value pairs and their markers; owned values
  // are freed here when the tag fails.
  std::vector<char*> attr_items;
  std::string attr_marks;

  ezxml_parser() = default;
  ezxml_parser(const ezxml_parser&) = delete;
  ezxml_parser& operator=(const ezxml_parser&) = delete;
  ~ezxml_parser() { drop_attrs(); }

  // The byte at `p`: the kept-apart last byte at the end, "" past it.
  char ch(const char* p) const { return p < e ? *p : (p == e ? last : '\0'); }

  void drop_attrs() {
    for (size_t i = 0; i < attr_marks.size(); ++i)
      if (static_cast<unsigned char>(attr_marks[i]) & EZXML_ATTR_VALUE_OWNED) std::free(attr_items[2 * i + 1]);
    attr_items.clear();
    attr_marks.clear();
  }

  char** take_attrs() {
    if (attr_marks.empty()) return EZXML_NIL;
    const size_t n = attr_items.size();
    auto** list = static_cast<char**>(ezxml_xmalloc((n + 2) * sizeof(char*)));
    std::memcpy(list, attr_items.data(), n * sizeof(char*));
    list[n] = nullptr;
    char* marks = static_cast<char*>(ezxml_xmalloc(attr_marks.size() + 1));
    std::memcpy(marks, attr_marks.c_str(), attr_marks.size() + 1);
    list[n + 1] = marks;
    attr_items.clear();
    attr_marks.clear();
    return list;
  }
};

// Records the error text and returns the document.
ezxml_t ezxml_err(ezxml_root_t root, const char* pos, const std::string& message) {
  int line = 1;
  if (root->s && pos && pos >= root->s) line += static_cast<int>(std::count(static_cast<const char*>(root->s), pos, '\n'));
  std::snprintf(root->err, EZXML_ERRL, "[error near line %d]: %s", line, message.c_str());
  return &root->xml;
}

// The default-attribute list of the element named [name, name + n), or null.
char** ezxml_defaults_for(ezxml_root_t root, const char* name, size_t n) {
  for (size_t i = 0; root->attr[i]; ++i) {
    const char* en = root->attr[i][0];
    if (std::strlen(en) == n && std::memcmp(en, name, n) == 0) return root->attr[i];
  }
  return nullptr;
}

// Decode mode of an attribute value: token mode when the element's defaults declare the
// attribute as non-CDATA.
char ezxml_attr_mode(char** defaults, const char* name, size_t n) {
  if (!defaults) return ' ';
  for (size_t j = 1; defaults[j]; j += 3)
    if (std::strlen(defaults[j]) == n && std::memcmp(defaults[j], name, n) == 0) return defaults[j + 2][0] == '*' ? '*' : ' ';
  return ' ';
}

void ezxml_open_tag(ezxml_parser& ps, char* name, char** attr) {
  ezxml_root_t root = ps.root;
  ezxml_t cur = root->cur;
  if (!cur->name) {
    cur->name = name;
    cur->attr = attr;
    return;
  }
  ezxml_open_state& st = ps.open.back();
  // A parsed sub-tag stands at or after every earlier one: it goes last in document order
  // and last in its name's chain, as ezxml_insert would put it.
  ezxml_t x = ezxml_new_element(name, st.len);
  x->attr = attr;
  x->parent = cur;
  if (st.last_child) st.last_child->ordered = x;
  else cur->child = x;
  st.last_child = x;
  ezxml_name_chain* chain = nullptr;
  const size_t scanned = std::min(ps.names.size(), st.names_start + ezxml_chains_scanned);
  for (size_t i = st.names_start; i < scanned; ++i) {
    if (std::strcmp(ps.names[i].first->name, name) == 0) {
      chain = &ps.names[i];
      break;
    }
  }
  if (!chain && ps.names.size() > scanned) {
    const auto it = ps.chain_index.find({cur, name});
    if (it != ps.chain_index.end()) chain = &ps.names[it->second];
  }
  if (chain) {
    chain->last->next = x;
    chain->last = x;
  } else {
    if (ps.names.size() > st.names_start) ps.names.back().first->sibling = x;
    if (ps.names.size() - st.names_start >= ezxml_chains_scanned) ps.chain_index.emplace(ezxml_chain_key{cur, name}, ps.names.size());
    ps.names.push_back({x, x});
  }
  root->cur = x;
  ezxml_open_state child_state;
  child_state.names_start = ps.names.size();
  ps.open.push_back(child_state);
}

void ezxml_close_tag(ezxml_parser& ps) {
  ps.root->cur = ps.root->cur->parent;
  ps.names.resize(ps.open.back().names_start);
  ps.open.pop_back();
}

// A piece of character content of the open element, decoded in mode `t`.
void ezxml_char_content(ezxml_parser& ps, char* s, size_t len, char t) {
  ezxml_t cur = ps.root->cur;
  if (!cur || !cur->name || !*s) return;
  size_t n;
  char* d = ezxml_decode(s, len, ps.root->ent, ps.ent_index, t, &ps.budget, &n);
  ezxml_block owned_piece(d != s ? d : nullptr);
  ezxml_open_state& st = ps.open.back();
  if (!st.has_text) {
    st.has_text = true;
    st.len = n;
    cur->txt = d;
    if (d != s) {
      cur->flags |= EZXML_TXT_OWNED;
      owned_piece.release();
    }
    return;
  }
  if (!n) return;
  // Later pieces run together in one block the element owns, grown geometrically.
  if (!st.cap) {
    const size_t cap = std::max<size_t>(2 * (st.len + n) + 1, 64);
    char* block = static_cast<char*>(ezxml_xmalloc(cap));
    std::memcpy(block, cur->txt, st.len);
    if (cur->flags & EZXML_TXT_OWNED) std::free(cur->txt);
    cur->txt = block;
    cur->flags |= EZXML_TXT_OWNED;
    st.cap = cap;
  } else if (st.len + n + 1 > st.cap) {
    st.cap = std::max(2 * st.cap, st.len + n + 1);
    cur->txt = static_cast<char*>(ezxml_xrealloc(cur->txt, st.cap));
  }
  std::memcpy(cur->txt + st.len, d, n);
  st.len += n;
  cur->txt[st.len] = '\0';
}

// Appends `item` to the null-terminated list of lists `*lists` (the shared empty one
// replaced by a block of its own).
void ezxml_lists_append(char**** lists, char** item) {
  size_t n = 0;
  while ((*lists)[n]) ++n;
  char*** grown = (*lists == ezxml_nil_lists) ? static_cast<char***>(ezxml_xmalloc(2 * sizeof(char**)))
                                               : static_cast<char***>(ezxml_xrealloc(*lists, (n + 2) * sizeof(char**)));
  grown[n] = item;
  grown[n + 1] = nullptr;
  *lists = grown;
}

// Index of the list of `*lists` whose first entry is `key`. When there is none, a new list
// holding `key` and the terminating null (and, `with_marks`, an empty marker string after
// it) is appended.
size_t ezxml_lists_find_or_add(char**** lists, char* key, bool with_marks) {
  size_t j = 0;
  while ((*lists)[j] && std::strcmp((*lists)[j][0], key) != 0) ++j;
  if (!(*lists)[j]) {
    auto** list = static_cast<char**>(ezxml_xmalloc(3 * sizeof(char*)));
    list[0] = key;
    list[1] = nullptr;
    list[2] = nullptr;
    if (with_marks) {
      list[2] = static_cast<char*>(ezxml_xmalloc(1));
      list[2][0] = '\0';
    }
    ezxml_lists_append(lists, list);
  }
  return j;
}

// Processing instruction: target, white space, instruction (terminated text `s`).
void ezxml_proc_inst(ezxml_parser& ps, char* s) {
  ezxml_root_t root = ps.root;
  char* p = s;
  while (*p && !ezxml_is(*p, ezxml_cc_ws)) ++p;
  char* inst = p;
  if (*p) {
    *p = '\0';
    inst = p + 1;
    while (*inst && ezxml_is(*inst, ezxml_cc_ws)) ++inst;
  }
  if (std::strcmp(s, "xml") == 0) {
    if (const char* sa = std::strstr(inst, "standalone")) {
      sa += 10;
      while (*sa && (ezxml_is(*sa, ezxml_cc_ws) || *sa == '=' || *sa == '"' || *sa == '\'')) ++sa;
      if (std::strncmp(sa, "yes", 3) == 0) root->standalone = 1;
    }
    return;
  }
  const size_t j = ezxml_lists_find_or_add(&root->pi, s, true);
  char** list = root->pi[j];
  size_t k = 1;
  while (list[k]) ++k;  // list[k] is the null, list[k + 1] the marks
  char* marks = list[k + 1];
  const size_t count = k - 1;
  list = static_cast<char**>(ezxml_xrealloc(list, (k + 3) * sizeof(char*)));
  marks = static_cast<char*>(ezxml_xrealloc(marks, count + 2));
  marks[count] = root->xml.name ? '>' : '<';
  marks[count + 1] = '\0';
  list[k] = inst;
  list[k + 1] = nullptr;
  list[k + 2] = marks;
  root->pi[j] = list;
}

// Appends an attribute default to the element's default-attribute list. When an
// attribute of the element is declared again, the first declaration binds and the later
// one is dropped (its decoded value freed): a second entry would give the element the
// attribute twice.
void ezxml_add_default(ezxml_root_t root, char* element, char* name, char* value, char kind) {
  const size_t j = ezxml_lists_find_or_add(&root->attr, element, false);
  char** list = root->attr[j];
  size_t i = 1;
  for (; list[i]; i += 3) {
    if (std::strcmp(list[i], name) != 0) continue;
    if (value && !ezxml_within(value, root->s, root->e)) std::free(value);
    return;
  }
  list = static_cast<char**>(ezxml_xrealloc(list, (i + 4) * sizeof(char*)));
  list[i] = name;
  list[i + 1] = value;
  list[i + 2] = const_cast<char*>(kind == '*' ? "*" : " ");
  list[i + 3] = nullptr;
  root->attr[j] = list;
}

// Entries (names and replacements) of an entity list.
size_t ezxml_ent_count(char** ent) {
  size_t n = 0;
  while (ent[n]) n += 2;
  return n;
}

// Appends name and replacement to an entity list held as a malloc'd null-terminated array.
char** ezxml_ent_append(char** ent, char* name, char* value) {
  size_t n = 0;
  while (ent[n]) n += 2;
  ent = static_cast<char**>(ezxml_xrealloc(ent, (n + 3) * sizeof(char*)));
  ent[n] = name;
  ent[n + 1] = value;
  ent[n + 2] = nullptr;
  return ent;
}

// Parameter entities of one internal subset, dropped at its end.
struct ezxml_param_ents {
  char** ent;
  ezxml_ent_index index;
  const char* s;
  const char* e;
  ezxml_param_ents(const char* start, const char* end) : ent(static_cast<char**>(ezxml_xmalloc(sizeof(char*)))), s(start), e(end) {
    ent[0] = nullptr;
  }
  ezxml_param_ents(const ezxml_param_ents&) = delete;
  ezxml_param_ents& operator=(const ezxml_param_ents&) = delete;
  ~ezxml_param_ents() {
    for (size_t i = 0; ent[i]; i += 2)
      if (!ezxml_within(ent[i + 1], s, e)) std::free(ent[i + 1]);
    std::free(ent);
  }
};

// The internal subset [s, end): entity declarations and attribute defaults. False when an
// error was recorded.
bool ezxml_internal_dtd(ezxml_parser& ps, char* s, char* end) {
  ezxml_root_t root = ps.root;
  ezxml_param_ents pe(s, end);
  char* p = s;
  for (;;) {
    while (p < end && *p != '<' && *p != '%') ++p;
    if (p >= end) break;
    if (ezxml_starts(p, end, "<!ENTITY")) {
      p = ezxml_skip_ws(p + 8, end);
      const bool param = p < end && *p == '%';
      if (param) p = ezxml_skip_ws(p + 1, end);
      char* name = p;
      while (p < end && !ezxml_is(*p, ezxml_cc_ws)) ++p;
      if (p >= end) break;
      char* v = ezxml_skip_ws(p + 1, end);
      const char quote = v < end ? *v : '\0';
      // The name takes its ";" in place of the white space after it.
      p[0] = ';';
      p[1] = '\0';
      if (quote != '"' && quote != '\'') {  // external entity: skipped
        char* gt = static_cast<char*>(std::memchr(v, '>', static_cast<size_t>(end - v)));
        if (!gt) break;
        p = gt + 1;
        continue;
      }
      char* vs = v + 1;
      char* ve = static_cast<char*>(std::memchr(vs, quote, static_cast<size_t>(end - vs)));
      if (!ve) break;
      *ve = '\0';
      size_t n;
      char* value = ezxml_decode(vs, static_cast<size_t>(ve - vs), pe.ent, pe.index, '%', &ps.budget, &n);
      if (!(param ? ezxml_ent_ok(name, value, pe.ent, pe.index, '%')
                  : ezxml_ent_ok(name, value, root->ent, ps.ent_index, '&'))) {
        if (value != vs) std::free(value);
        ezxml_err(root, name, std::string("circular entity declaration &") + name);
        return false;
      }
      if (param) {
        pe.ent = ezxml_ent_append(pe.ent, name, value);
        pe.index.add(pe.ent, ezxml_ent_count(pe.ent) - 2);
      } else {
        root->ent = ezxml_ent_append(root->ent, name, value);
        ps.ent_index.add(root->ent, ezxml_ent_count(root->ent) - 2);
      }
      p = ve + 1;
    } else if (ezxml_starts(p, end, "<!ATTLIST")) {
      p = ezxml_skip_ws(p + 9, end);
      if (p >= end) {
        ezxml_err(root, p, "unclosed <!ATTLIST");
        return false;
      }
      char* element = p;
      while (p < end && !ezxml_is(*p, ezxml_cc_ws) && *p != '>') ++p;
      if (p >= end) {
        ezxml_err(root, p, "malformed <!ATTLIST");
        return false;
      }
      const bool bare = *p == '>';
      *p++ = '\0';
      if (bare) continue;
      for (;;) {
        p = ezxml_skip_ws(p, end);
        if (p >= end) {
          ezxml_err(root, p, "malformed <!ATTLIST");
          return false;
        }
        if (*p == '>') {
          ++p;
          break;
        }
        char* name = p;
        while (p < end && !ezxml_is(*p, ezxml_cc_ws)) ++p;
        if (p >= end) {
          ezxml_err(root, p, "malformed <!ATTLIST");
          return false;
        }
        *p = '\0';
        // A name that markup characters would cut when the element is written back is
        // no attribute name: the declaration is malformed.
        if (std::strpbrk(name, "<>&=\"'/") != nullptr) {
          ezxml_err(root, name, "malformed <!ATTLIST");
          return false;
        }
        p = ezxml_skip_ws(p + 1, end);
        const char kind = ezxml_starts(p, end, "CDATA") ? ' ' : '*';
        if (ezxml_starts(p, end, "NOTATION")) p = ezxml_skip_ws(p + 8, end);
        if (p < end && *p == '(') {
          char* close = static_cast<char*>(std::memchr(p, ')', static_cast<size_t>(end - p)));
          if (!close) {
            ezxml_err(root, p, "malformed <!ATTLIST");
            return false;
          }
          p = close + 1;
        } else {
          while (p < end && !ezxml_is(*p, ezxml_cc_ws)) ++p;
        }
        p = ezxml_skip_ws(p, end);
        if (ezxml_starts(p, end, "#FIXED")) p = ezxml_skip_ws(p + 6, end);
        char* value = nullptr;
        if (p < end && (*p == '"' || *p == '\'')) {
          const char quote = *p;
          char* vs = p + 1;
          char* ve = static_cast<char*>(std::memchr(vs, quote, static_cast<size_t>(end - vs)));
          if (!ve) {
            ezxml_err(root, p, "malformed <!ATTLIST");
            return false;
          }
          *ve = '\0';
          size_t n;
          value = ezxml_decode(vs, static_cast<size_t>(ve - vs), root->ent, ps.ent_index, kind, &ps.budget, &n);
          p = ve + 1;
        } else if (p < end && *p == '#') {
          while (p < end && !ezxml_is(*p, ezxml_cc_ws) && *p != '>') ++p;
          if (kind == ' ') continue;  // a CDATA attribute without default says nothing
        } else {
          ezxml_err(root, p, "malformed <!ATTLIST");
          return false;
        }
        ezxml_add_default(root, element, name, value, kind);
      }
    } else if (ezxml_starts(p, end, "<!--")) {
      char* close = static_cast<char*>(memmem(p + 4, static_cast<size_t>(end - (p + 4)), "-->", 3));
      if (!close) break;
      p = close + 3;
    } else if (ezxml_starts(p, end, "<?")) {
      char* close = static_cast<char*>(memmem(p + 2, static_cast<size_t>(end - (p + 2)), "?>", 2));
      if (!close) break;
      *close = '\0';
      ezxml_proc_inst(ps, p + 2);
      p = close + 2;
    } else if (ezxml_starts(p, end, "<!")) {
      char* gt = static_cast<char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
      if (!gt) break;
      p = gt + 1;
    } else if (*p == '%') {
      // A parameter-entity reference may declare anything: only a standalone document
      // goes on past it.
      if (!root->standalone) break;
      ++p;
    } else {
      ++p;
    }
  }
  return true;
}

// The first `pat` (of `n` bytes) at or after `from`, its last byte possibly the kept-apart
// last byte of the document; null when none.
char* ezxml_find_close(const ezxml_parser& ps, char* from, const char* pat, size_t n) {
  if (from > ps.e) return nullptr;
  const size_t room = static_cast<size_t>(ps.e - from);
  if (char* m = static_cast<char*>(memmem(from, room, pat, n))) return m;
  if (ps.last == pat[n - 1] && room >= n - 1 && std::memcmp(ps.e - (n - 1), pat, n - 1) == 0) return ps.e - (n - 1);
  return nullptr;
}

// A start tag at `q` (the character after "<"). Returns the position after it, or null
// with the error recorded.
char* ezxml_parse_open(ezxml_parser& ps, char* q) {
  ezxml_root_t root = ps.root;
  char* const e = ps.e;
  if (root->xml.name && !root->cur) {
    ezxml_err(root, q, "markup outside of root element");
    return nullptr;
  }
  char* name = q;
  char* p = q;
  while (p < e && !ezxml_is(*p, ezxml_cc_tag_end)) ++p;
  const size_t name_len = static_cast<size_t>(p - name);
  if (p < e && ezxml_is(*p, ezxml_cc_ws)) {
    *p = '\0';
    p = ezxml_skip_ws(p + 1, e);
  }
  char** defaults = root->attr[0] ? ezxml_defaults_for(root, name, name_len) : nullptr;
  while (p < e && *p != '/' && *p != '>') {
    char* an = p;
    while (p < e && !ezxml_is(*p, ezxml_cc_attr_end)) ++p;
    const size_t an_len = static_cast<size_t>(p - an);
    char* v = p;
    while (v < e && (ezxml_is(*v, ezxml_cc_ws) || *v == '=')) ++v;
    // The name's end is written now when white space or "=" ended it; a "/" or ">" is
    // overwritten only once the tag's end is read.
    if (p < e && (ezxml_is(*p, ezxml_cc_ws) || *p == '=')) *p = '\0';
    char* value = ezxml_empty_txt;
    char mark = ' ';
    if (v < e && (*v == '"' || *v == '\'')) {
      const char quote = *v;
      char* vs = v + 1;
      char* ve = static_cast<char*>(std::memchr(vs, quote, static_cast<size_t>(e - vs)));
      if (!ve) {
        ezxml_err(root, v, std::string("missing ") + quote);
        return nullptr;
      }
      *ve = '\0';
      size_t n;
      value = ezxml_decode(vs, static_cast<size_t>(ve - vs), root->ent, ps.ent_index,
                           ezxml_attr_mode(defaults, an, an_len), &ps.budget, &n);
      if (value != vs) mark = static_cast<char>(' ' | EZXML_ATTR_VALUE_OWNED);
      p = ve + 1;
    } else {
      p = v;
    }
    ps.attr_items.push_back(an);
    ps.attr_items.push_back(value);
    ps.attr_marks.push_back(mark);
    p = ezxml_skip_ws(p, e);
  }
  if (ps.ch(p) == '/' && ps.ch(p + 1) == '>') {
    if (p < e) *p = '\0';
    ezxml_open_tag(ps, name, ps.take_attrs());
    ezxml_close_tag(ps);
    return p + 2;
  }
  if (ps.ch(p) == '>') {
    if (p < e) *p = '\0';
    ezxml_open_tag(ps, name, ps.take_attrs());
    return p + 1;
  }
  ps.drop_attrs();
  ezxml_err(root, p, "missing >");
  return nullptr;
}

// An end tag at `q` (the "/" after "<").
char* ezxml_parse_close(ezxml_parser& ps, char* q) {
  ezxml_root_t root = ps.root;
  char* const e = ps.e;
  char* name = q + 1;
  char* p = name;
  while (p < e && !ezxml_is(*p, ezxml_cc_ws) && *p != '>') ++p;
  const size_t n = static_cast<size_t>(p - name);
  p = ezxml_skip_ws(p, e);
  if (ps.ch(p) != '>') {
    ezxml_err(root, p, "missing >");
    return nullptr;
  }
  ezxml_t cur = root->cur;
  if (!cur || !cur->name || std::strlen(cur->name) != n || std::memcmp(cur->name, name, n) != 0) {
    ezxml_err(root, q, "unexpected closing tag </" + std::string(name, n) + ">");
    return nullptr;
  }
  ezxml_close_tag(ps);
  return p + 1;
}

// "<!" markup at `q`: comment, CDATA section or document type declaration.
char* ezxml_parse_bang(ezxml_parser& ps, char* q) {
  ezxml_root_t root = ps.root;
  char* const e = ps.e;
  if (ezxml_starts(q, e, "!--")) {
    char* dd = (q + 3 <= e) ? static_cast<char*>(memmem(q + 3, static_cast<size_t>(e - (q + 3)), "--", 2)) : nullptr;
    if (!dd || ps.ch(dd + 2) != '>') {
      ezxml_err(root, q, "unclosed <!--");
      return nullptr;
    }
    return dd + 3;
  }
  if (ezxml_starts(q, e, "![CDATA[")) {
    char* close = ezxml_find_close(ps, q + 8, "]]>", 3);
    if (!close) {
      ezxml_err(root, q, "unclosed <![CDATA[");
      return nullptr;
    }
    *close = '\0';
    ezxml_char_content(ps, q + 8, static_cast<size_t>(close - (q + 8)), 'c');
    return close + 3;
  }
  if (ezxml_starts(q, e, "!DOCTYPE")) {
    char* p = q + 8;
    while (p < e && *p != '>' && *p != '[') ++p;
    if (p >= e) {
      if (ps.last != '>') {
        ezxml_err(root, q, "unclosed <!DOCTYPE");
        return nullptr;
      }
      return e + 1;
    }
    if (*p == '>') return p + 1;
    char* subset = p + 1;
    for (char* from = subset;;) {
      char* close = static_cast<char*>(std::memchr(from, ']', static_cast<size_t>(e - from)));
      if (!close) {
        ezxml_err(root, q, "unclosed <!DOCTYPE");
        return nullptr;
      }
      char* gt = ezxml_skip_ws(close + 1, e);
      if (ps.ch(gt) == '>') {
        *close = '\0';
        if (!ezxml_internal_dtd(ps, subset, close)) return nullptr;
        return gt + 1;
      }
      from = close + 1;
    }
  }
  ezxml_err(root, q, "unexpected <");
  return nullptr;
}

// UTF-16 with a byte-order mark to UTF-8: the converted copy, owned by the document,
// replaces the input. An odd last byte is not read.
void ezxml_str2utf8(ezxml_root_t root, char** s, size_t* len) {
  const auto* in = reinterpret_cast<const unsigned char*>(*s);
  const size_t n = *len;
  const bool be = in[0] == 0xFE;
  auto unit = [&](size_t j) -> uint32_t {
    return be ? (static_cast<uint32_t>(in[j]) << 8) | in[j + 1] : (static_cast<uint32_t>(in[j + 1]) << 8) | in[j];
  };
  std::string out;
  out.reserve(n + n / 2 + 8);
  for (size_t j = 2; j + 1 < n; j += 2) {
    uint32_t c = unit(j);
    if (c >= 0xD800 && c <= 0xDFFF && j + 3 < n) {
      c = (((c & 0x3FF) << 10) | (unit(j + 2) & 0x3FF)) + 0x10000;
      j += 2;
    }
    ezxml_put_utf8(out, c);
  }
  char* u = static_cast<char*>(ezxml_xmalloc(out.size() + 1));
  std::memcpy(u, out.data(), out.size());
  u[out.size()] = '\0';
  root->u = u;
  *s = u;
  *len = out.size();
}

}  // namespace

ezxml_t ezxml_new(const char* name) {
  auto* root = static_cast<ezxml_root_t>(ezxml_xmalloc(sizeof(struct ezxml_root)));
  *root = {};
  root->xml.name = const_cast<char*>(name);
  root->xml.attr = EZXML_NIL;
  root->xml.txt = ezxml_empty_txt;
  root->cur = &root->xml;
  root->ent = static_cast<char**>(ezxml_xmalloc((ezxml_predefined_count + 1) * sizeof(char*)));
  for (size_t i = 0; i < ezxml_predefined_count; ++i) root->ent[i] = const_cast<char*>(ezxml_predefined_ent[i]);
  root->ent[ezxml_predefined_count] = nullptr;
  root->attr = ezxml_nil_lists;
  root->pi = ezxml_nil_lists;
  return &root->xml;
}

const char* ezxml_error(ezxml_t xml) { return xml ? ezxml_root_of(xml)->err : ""; }

ezxml_t ezxml_parse_buffer(const char* str, size_t len) {
  if (!str) len = 0;
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (!copy) return nullptr;
  if (len) std::memcpy(copy, str, len);
  copy[len] = '\0';
  ezxml_t xml = ezxml_parse_str(copy, len);
  reinterpret_cast<ezxml_root_t>(xml)->len = SIZE_MAX;
  return xml;
}

ezxml_t ezxml_parse_str(char* s, size_t len) {
  auto* root = reinterpret_cast<ezxml_root_t>(ezxml_new(nullptr));
  root->m = s;
  if (!s || !len) return ezxml_err(root, nullptr, "root tag missing");
  const auto first = static_cast<unsigned char>(s[0]);
  if (first == 0xFE || first == 0xFF) {
    ezxml_str2utf8(root, &s, &len);
    if (!len) return ezxml_err(root, nullptr, "root tag missing");
  }

  ezxml_parser ps;
  ps.root = root;
  ps.e = s + len - 1;
  ps.last = *ps.e;
  *ps.e = '\0';
  ps.budget = std::max(ezxml_expand_factor * len, ezxml_expand_floor);
  ps.open.emplace_back();
  ps.ent_index.add_all(root->ent);
  root->s = s;
  root->e = ps.e;
  char* const e = ps.e;

  char* p = static_cast<char*>(std::memchr(s, '<', static_cast<size_t>(e - s)));
  if (!p) return ezxml_err(root, e, "root tag missing");
  for (;;) {  // p is at a "<" (already overwritten by the text before it)
    char* q = p + 1;
    const char c = ps.ch(q);
    char* next;
    if (ezxml_is(c, ezxml_cc_name_start)) next = ezxml_parse_open(ps, q);
    else if (c == '/') next = ezxml_parse_close(ps, q);
    else if (c == '!') next = ezxml_parse_bang(ps, q);
    else if (c == '?') {
      char* close = ezxml_find_close(ps, q + 1, "?>", 2);
      if (!close) return ezxml_err(root, q, "unclosed <?");
      *close = '\0';
      ezxml_proc_inst(ps, q + 1);
      next = close + 2;
    } else {
      return ezxml_err(root, q, "unexpected <");
    }
    if (!next) return &root->xml;
    if (next >= e) break;
    char* lt = static_cast<char*>(std::memchr(next, '<', static_cast<size_t>(e - next)));
    if (!lt) break;  // text after the last markup is dropped
    *lt = '\0';
    if (lt > next) ezxml_char_content(ps, next, static_cast<size_t>(lt - next), '&');
    p = lt;
  }
  if (!root->xml.name) return ezxml_err(root, e, "root tag missing");
  if (root->cur) return ezxml_err(root, e, std::string("unclosed tag <") + root->cur->name + ">");
  return &root->xml;
}
