// libFuzzer target of the XML document model: a multiviewer's document parsed, serialised,
// searched and edited as the layout-control driver does, then freed. The input's last
// bytes choose the steps. No crash, no leak, no more decoded text than the document's
// expansion bound allows, and a document that parses survives a trip through the
// serialiser.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/multiviewer/ezxml.h"
#include "support/fuzz_flags.h"

namespace {

// Twice the driver's receive buffer.
constexpr size_t kEzxmlFuzzMaxInput = 16 * 1024;

// The elements of the tree in document order (an explicit stack: trees may be deep).
std::vector<ezxml_t> ezxml_fuzz_elements(ezxml_t top) {
  std::vector<ezxml_t> out;
  std::vector<ezxml_t> stack{top};
  while (!stack.empty()) {
    ezxml_t x = stack.back();
    stack.pop_back();
    out.push_back(x);
    std::vector<ezxml_t> kids;
    for (ezxml_t c = x->child; c; c = c->ordered) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

size_t ezxml_fuzz_decoded(const std::vector<ezxml_t>& elements) {
  size_t total = 0;
  for (ezxml_t x : elements) {
    total += std::strlen(x->txt);
    for (size_t i = 0; x->attr[i]; i += 2) total += std::strlen(x->attr[i + 1]);
  }
  return total;
}

bool ezxml_fuzz_within(ezxml_t x, ezxml_t ancestor) {
  for (; x; x = x->parent)
    if (x == ancestor) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qmxtest::fuzz_default_flags(argc, argv, __FILE__, "ezxml_fuzz.dict", "ezxml_seeds", kEzxmlFuzzMaxInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kEzxmlFuzzMaxInput) size = kEzxmlFuzzMaxInput;
  ezxml_t doc = ezxml_parse_buffer(reinterpret_cast<const char*>(data), size);
  if (!doc) return 0;
  std::vector<ezxml_t> elements = ezxml_fuzz_elements(doc);
  // Text from the document itself, plus at most the expansion bound.
  const size_t bound = size + (64 * size > 64 * 1024 ? 64 * size : 64 * 1024);
  if (ezxml_fuzz_decoded(elements) > bound) std::abort();
  // A document that parses is written back as text that parses to the same tree: the
  // second writing equals the first.
  char* text = ezxml_toxml(doc);
  if (!*ezxml_error(doc)) {
    ezxml_t again = ezxml_parse_buffer(text, std::strlen(text));
    char* text2 = ezxml_toxml(again);
    if (*ezxml_error(again) || std::strcmp(text, text2) != 0) std::abort();
    std::free(text2);
    ezxml_free(again);
  }
  std::free(text);

  for (size_t step = 0; step < 4 && step < size; ++step) {
    const uint8_t op = data[size - 1 - step];
    const size_t pick = (static_cast<size_t>(op) * 7919u + step) % elements.size();
    const size_t other = (static_cast<size_t>(op) * 104729u + 3 * step) % elements.size();
    ezxml_t x = elements[pick];
    switch (op & 3) {
      case 0:  // search, with an end tag now and then
        tmvctrl_find(doc, x->name, (op & 4) ? elements[other]->name : nullptr);
        break;
      case 1:  // drop a subtree
        if (x != doc) ezxml_free(ezxml_cut(x));
        break;
      case 2: {  // move a subtree elsewhere, not under itself
        ezxml_t dest = elements[other];
        if (x != doc && !ezxml_fuzz_within(dest, x)) ezxml_insert(ezxml_cut(x), dest, op >> 3);
        break;
      }
      default:  // serialise a subtree alone
        std::free(ezxml_toxml(x));
        break;
    }
    elements = ezxml_fuzz_elements(doc);
  }
  std::free(ezxml_toxml(doc));
  ezxml_free(doc);
  return 0;
}
