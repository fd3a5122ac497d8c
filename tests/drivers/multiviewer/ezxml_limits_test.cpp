// Limits of the XML document model against hostile documents: bounded entity expansion,
// and deep or wide trees handled on the small stack of the layout-control task.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>

#include "drivers/multiviewer/ezxml.h"
#include "drivers/multiviewer/ezxml_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using ezxmltest::parse;

// Ten entities of ten references each over a ten-byte leaf: 10^10 bytes if expanded whole.
std::string nested_entity_doc(const std::string& padding) {
  std::string d = "<!DOCTYPE a [<!ENTITY e0 'xxxxxxxxxx'>";
  for (int i = 1; i < 10; ++i) {
    d += "<!ENTITY e" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) d += "&e" + std::to_string(i - 1) + ";";
    d += "'>";
  }
  d += "]>" + padding + "<a v='&e9;'>&e9;<b>&e9;</b></a>";
  return d;
}

size_t decoded_total(ezxml_t a) {
  return std::strlen(a->txt) + std::strlen(ezxml_attr(a, "v")) + std::strlen(ezxml_child(a, "b")->txt);
}

// Mend: expansion used to go on without bound (and the circularity check walked every
// path). Now the document parses, its decoded text stays within 64 times its length (at
// least 64 KiB) and the references past the bound stay as text.
TEST(EzxmlLimits, NestedEntitiesStayWithinTheBound) {
  const std::string doc = nested_entity_doc("");
  ASSERT_LT(doc.size(), 1024u);
  auto xml = parse(doc);
  ASSERT_STREQ(ezxml_error(xml.get()), "");
  const std::string v = ezxml_attr(xml.get(), "v");
  EXPECT_LE(decoded_total(xml.get()), 64u * 1024u + doc.size());
  EXPECT_GT(v.size(), 32u * 1024u);                  // expanded as far as the bound allows
  EXPECT_EQ(v.compare(0, 10, "xxxxxxxxxx"), 0);
  EXPECT_NE(v.find("&e0;"), std::string::npos);      // the deepest references stay as text
  EXPECT_STREQ(xml->txt, "&e9;");                    // the bound is the document's, not each text's
  EXPECT_STREQ(ezxml_child(xml.get(), "b")->txt, "&e9;");
}

// The bound grows with the document: 64 times its length once that passes 64 KiB.
TEST(EzxmlLimits, BoundIsSixtyFourTimesALongerDocument) {
  const std::string doc = nested_entity_doc("<!--" + std::string(3000, '.') + "-->");
  auto xml = parse(doc);
  ASSERT_STREQ(ezxml_error(xml.get()), "");
  EXPECT_LE(decoded_total(xml.get()), 64u * doc.size() + doc.size());
  // The bound counts every replacement pushed, so the text itself falls somewhat short of
  // it; still well past what the 64 KiB floor alone would allow.
  EXPECT_GT(decoded_total(xml.get()), 2u * 64u * 1024u);
}

// Forty entities, each referring twice to the one before: 2^40 paths through the
// references. The circularity check visits each entity once, so the declarations go
// through at once; a cycle closed at the far end is still found.
std::string doubling_chain_doc(bool closed) {
  std::string d = std::string("<!DOCTYPE a [<!ENTITY c0 '") + (closed ? "&top;" : "x") + "'>";
  for (int i = 1; i < 40; ++i) {
    const std::string prev = "&c" + std::to_string(i - 1) + ";";
    d += "<!ENTITY c" + std::to_string(i) + " '" + prev + prev + "'>";
  }
  d += "<!ENTITY top '&c39;'>]><a>&top;</a>";
  return d;
}

TEST(EzxmlLimits, CircularityCheckVisitsEachEntityOnce) {
  const std::string open_chain = doubling_chain_doc(false);
  auto xml = parse(open_chain);
  EXPECT_STREQ(ezxml_error(xml.get()), "");
  EXPECT_LE(std::strlen(xml->txt), 64u * 1024u + open_chain.size());
  auto closed = parse(doubling_chain_doc(true));
  EXPECT_STREQ(ezxml_error(closed.get()), "[error near line 1]: circular entity declaration &top;");
}

// Sub-tags of many names under one parent (the chains past the first few are found
// through a hash) keep every chain as a parse of few names does.
TEST(EzxmlLimits, ManyNamesUnderOneParent) {
  std::string d = "<r>";
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 60; ++i) d += "<n" + std::to_string((i * 7 + round) % 60) + "/>";
  d += "<x><n1/><n1/></x></r>";
  auto xml = parse(d);
  ASSERT_STREQ(ezxml_error(xml.get()), "");
  EXPECT_TRUE(ezxmltest::chains_ok(xml.get()));
  for (int i = 0; i < 60; ++i) {
    const std::string name = "n" + std::to_string(i);
    ezxml_t first = ezxml_child(xml.get(), name.c_str());
    ASSERT_NE(first, nullptr) << name;
    EXPECT_NE(ezxml_idx(first, 2), nullptr) << name;
    EXPECT_EQ(ezxml_idx(first, 3), nullptr) << name;
  }
  EXPECT_EQ(ezxml_idx(ezxml_get(xml.get(), "x", 0, "n1", 0, ""), 1)->parent, ezxml_child(xml.get(), "x"));
}

void run_on_stack(size_t bytes, void (*body)()) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  reinterpret_cast<void (*)()>(arg)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// The layout-control task's stack: expression_complexity x expression_handler_stack.
constexpr size_t kTaskStack = 30 * 6144;

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

void parse_serialise_search_free(const std::string& doc, const char* error, const std::string& xml_text,
                                 const char* find, bool found) {
  ezxml_t xml = ezxml_parse_buffer(doc.data(), doc.size());
  ASSERT_NE(xml, nullptr);
  EXPECT_STREQ(ezxml_error(xml), error);
  char* text = ezxml_toxml(xml);
  EXPECT_EQ(std::string(text), xml_text);
  std::free(text);
  EXPECT_EQ(tmvctrl_find(xml, find, nullptr) != nullptr, found);
  EXPECT_EQ(tmvctrl_find(xml, "absent", nullptr), nullptr);
  ezxml_free(xml);
}

// Mend: freeing and serialising used to recurse along `child` and `ordered`, one frame per
// tag, which a document of the driver's 8,192-byte buffer could drive past the task's stack.
TEST(EzxmlLimits, DeepDocumentOnTheTaskStack) {
  run_on_stack(kTaskStack, [] {
    const std::string deep = repeat("<a>", 1169) + "<b>x</b>" + repeat("</a>", 1169);
    ASSERT_EQ(deep.size(), 8191u);
    parse_serialise_search_free(deep, "", deep, "b", true);
  });
}

TEST(EzxmlLimits, DeepUnclosedDocumentOnTheTaskStack) {
  run_on_stack(kTaskStack, [] {
    const std::string deep = repeat("<a>", 2730) + "x";
    ASSERT_EQ(deep.size(), 8191u);
    parse_serialise_search_free(deep, "[error near line 1]: unclosed tag <a>",
                                repeat("<a>", 2730) + repeat("</a>", 2730), "a", true);
  });
}

TEST(EzxmlLimits, WideDocumentOnTheTaskStack) {
  run_on_stack(kTaskStack, [] {
    const std::string wide = "<r>" + repeat("<b/>", 2000) + "<c/></r>";
    parse_serialise_search_free(wide, "", "<r>" + repeat("<b></b>", 2000) + "<c></c></r>", "c", true);
  });
}

// Cutting and freeing a deep subtree, and a grafted deep document, on the same stack.
TEST(EzxmlLimits, DeepEditsOnTheTaskStack) {
  run_on_stack(kTaskStack, [] {
    const std::string deep = repeat("<a>", 1000) + repeat("</a>", 1000);
    ezxml_t host = ezxml_parse_buffer("<r><s/></r>", 11);
    ezxml_t doc = ezxml_parse_buffer(deep.data(), deep.size());
    ezxml_insert(ezxml_cut(doc), ezxml_child(host, "s"), 0);
    char* text = ezxml_toxml(host);
    EXPECT_EQ(std::string(text), "<r><s>" + deep + "</s></r>");
    std::free(text);
    ezxml_t half = doc;
    for (int i = 0; i < 500; ++i) half = half->child;
    ezxml_free(ezxml_cut(half));
    ezxml_removeall(doc);
    ezxml_free(host);
  });
}

}  // namespace

}  // namespace QMX_UNITY_ID
