// What the parser (ezxml.cpp) and the tree operations (ezxml_tree.cpp) share.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "drivers/multiviewer/ezxml.h"

// The shared empty list of lists of a document without defaults or instructions.
extern char** ezxml_nil_lists[];
// The shared empty text of an element without content; never written.
extern char ezxml_empty_txt[];

// malloc/realloc that stop the program when the heap is exhausted: the trees hold no
// more than a bounded multiple of what was parsed, so running out here is not a state a
// document can bring about.
void* ezxml_xmalloc(size_t size);
void* ezxml_xrealloc(void* block, size_t size);

// Frees a malloc'd block when it goes out of scope, unless released.
struct ezxml_free_deleter {
  void operator()(void* block) const { std::free(block); }
};
using ezxml_block = std::unique_ptr<char, ezxml_free_deleter>;

// Whether `p` points into [s, e] (a text cut out of the parsed buffer rather than a block
// of its own).
inline bool ezxml_within(const char* p, const char* s, const char* e) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  return s && a >= reinterpret_cast<uintptr_t>(s) && a <= reinterpret_cast<uintptr_t>(e);
}

// The outermost document holding `xml` (followed along `parent`).
ezxml_root_t ezxml_root_of(ezxml_t xml);
// A new element record: no attributes, text "", not linked anywhere.
ezxml_t ezxml_new_element(const char* name, size_t off);
