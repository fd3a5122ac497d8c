// XML document model of the multiviewer layout-control driver: a small, non-validating
// parser that builds its tree inside one writable copy of the document, the tree
// operations, the layout search and the serialiser.
//
// Everything a multiviewer sends is untrusted: a malformed document gives its error text
// (ezxml_error) and a tree that ezxml_free releases whole. Entity expansion is bounded per
// document (64 times its length, at least 64 KiB of replacement text); references past
// the bound stay as text. Freeing, serialising and searching never recurse, so a deep or
// wide tree costs heap, not stack.
//
// Memory: records, owned texts and lists come from malloc and go back with free;
// ezxml_toxml's result is the caller's to free. A tree is used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>

// Element flags.
constexpr short EZXML_NAME_OWNED = 0x80;  // `name` is the record's (freed with it)
constexpr short EZXML_TXT_OWNED = 0x40;   // `txt` is the record's
constexpr short EZXML_TAKE_ATTR = 0x20;   // the next ezxml_set_attr takes over its name and value

// Marker bits of an attribute list's marker string (one character per attribute).
constexpr unsigned char EZXML_ATTR_NAME_OWNED = 0x80;
constexpr unsigned char EZXML_ATTR_VALUE_OWNED = 0x40;

constexpr size_t EZXML_ERRL = 128;  // room of a document's error text, terminator included

typedef struct ezxml* ezxml_t;

// One element. Sub-tags of a parent: `child` then `ordered` in document order; `child`
// then `sibling` over the first tag of each name; from each of those `next` over the
// further tags of that name. `off` is where the tag stood in the parent's `txt`.
struct ezxml {
  char* name;
  // name, value, name, value ..., null, then a marker string (EZXML_ATTR_* bits, blank
  // for neither); EZXML_NIL when the element has none.
  char** attr;
  char* txt;  // decoded character content, "" when none
  size_t off;
  ezxml_t next;
  ezxml_t sibling;
  ezxml_t ordered;
  ezxml_t child;
  ezxml_t parent;  // none for a document
  short flags;
};

typedef struct ezxml_root* ezxml_root_t;

// A document: its top element followed by what the parse keeps. Owns `ent`, `attr`, `pi`,
// `u`, and `m` when `len` is all ones.
struct ezxml_root {
  struct ezxml xml;
  ezxml_t cur;  // element open while parsing; none once the top element closed
  char* m;      // the document buffer
  size_t len;   // all ones when `m` is owned
  char* u;      // UTF-8 copy of UTF-16 input, owned; none otherwise
  char* s;      // start and end of the parsed text
  char* e;
  char** ent;    // entity name (with ";"), replacement ... null; the first ten are predefined
  char*** attr;  // per element name: name, (attribute, default or null, "*" or " ")..., null
  char*** pi;    // per target: target, instructions ..., null, position marks ("<" / ">")
  short standalone;
  char err[EZXML_ERRL];  // "[error near line %d]: %s", "" when none
};

// The shared empty attribute list and instruction list; never freed.
extern char* EZXML_NIL[];

// Parsing ----------------------------------------------------------------------------

// Copies `len` bytes of `str` into a buffer of its own (terminated), parses it and marks
// the copy owned. Null only when the copy cannot be allocated. Check ezxml_error.
ezxml_t ezxml_parse_buffer(const char* str, size_t len);
// Parses the writable buffer `s` of `len` bytes in place; `s` stays the caller's and must
// outlive the tree. Always a document; on failure its error text is set and the tree holds
// what was built up to the failure.
ezxml_t ezxml_parse_str(char* s, size_t len);
// A new empty document whose top element is `name` (not copied).
ezxml_t ezxml_new(const char* name);
// The error text of the document holding `xml`; "" for none or a null element.
const char* ezxml_error(ezxml_t xml);

// Lookups (a null element gives null, or EZXML_NIL for ezxml_pi) -----------------------

// First sub-tag named `name`.
ezxml_t ezxml_child(ezxml_t xml, const char* name);
// The tag `idx` steps along `next` from `xml`; null when the chain is shorter.
ezxml_t ezxml_idx(ezxml_t xml, int idx);
// Path of (name, index) pairs ended by a null or empty name; a negative index ends the
// path at the child found.
ezxml_t ezxml_get(ezxml_t xml, ...);
ezxml_t ezxml_vget(ezxml_t xml, va_list ap);
// Value of the attribute, else the document's declared default for this element, else null.
const char* ezxml_attr(ezxml_t xml, const char* attr);
// Instruction texts stored for `target` (null-terminated), EZXML_NIL when none.
char** ezxml_pi(ezxml_t xml, const char* target);

// Edits (names, texts and values are not copied: the caller keeps them alive, or sets
// EZXML_TAKE_ATTR to hand a malloc'd name and value to ezxml_set_attr) -----------------

// New empty element under `xml` at text offset `off`; null when `xml` is null.
ezxml_t ezxml_add_child(ezxml_t xml, const char* name, size_t off);
// Grafts `xml` with its subtree under `dest` at `off`; returns `xml`.
ezxml_t ezxml_insert(ezxml_t xml, ezxml_t dest, size_t off);
// Takes `xml` with its subtree out of its parent's chains (`parent` stays set); returns it.
ezxml_t ezxml_cut(ezxml_t xml);
// Replaces the text (the old one freed when owned); returns `xml`.
ezxml_t ezxml_set_txt(ezxml_t xml, const char* txt);
// Sets, adds or (null value) removes an attribute; returns `xml`.
ezxml_t ezxml_set_attr(ezxml_t xml, const char* name, const char* value);
// ORs `flag` into the element's flags; returns `xml`.
ezxml_t ezxml_set_flag(ezxml_t xml, short flag);
// Frees `xml`, its subtree and every tag after it along `ordered`; a record without a
// parent is freed as a document.
void ezxml_free(ezxml_t xml);
// Frees an attribute list and what its markers say it owns; nothing for null or EZXML_NIL.
void ezxml_free_attr(char** attr);
// For a document grafted into another tree: cuts it out and frees it as a document.
void ezxml_removeall(ezxml_t xml);
// Writes "\r\n" to standard output when `xml` is a document owning its buffer.
void ezxml_check(ezxml_t xml);

// Search and serialiser ----------------------------------------------------------------

// The first element named `tag` met by the layout walk from `xml` (the start tested first;
// down `child`, across `sibling`, else up to the nearest ancestor with a `next`); an
// element named `endtag` is neither entered nor passed. Null when none.
ezxml_t tmvctrl_find(ezxml_t xml, const char* tag, const char* endtag);
// `xml` as XML text, newly allocated (free it); "" for null or a nameless element.
char* ezxml_toxml(ezxml_t xml);
