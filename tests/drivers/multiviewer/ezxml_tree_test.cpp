// XML tree operations: lookups, grafting and cutting, attributes and texts, freeing, the
// layout search and the serialiser's escaping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/multiviewer/ezxml.h"
#include "drivers/multiviewer/ezxml_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using ezxmltest::Doc;
using ezxmltest::parse;
using ezxmltest::toxml;

char* dup(const char* s) { return strdup(s); }

TEST(EzxmlTree, LookupsAlongTheThreeChains) {
  auto doc = parse("<a><b/><c/><b/></a>");
  ezxml_t a = doc.get();
  ezxml_t b1 = ezxml_child(a, "b");
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b1, a->child);
  ezxml_t c = ezxml_child(a, "c");
  ezxml_t b2 = ezxml_idx(b1, 1);
  ASSERT_NE(b2, nullptr);
  EXPECT_NE(b2, b1);
  EXPECT_EQ(b1->ordered, c);
  EXPECT_EQ(c->ordered, b2);
  EXPECT_EQ(b1->sibling, c);
  EXPECT_EQ(ezxml_idx(b1, 2), nullptr);
  EXPECT_EQ(ezxml_idx(b1, 0), b1);
  EXPECT_EQ(ezxml_get(a, "b", 1, ""), b2);
  EXPECT_EQ(ezxml_get(a, "b", 0, nullptr), b1);
  EXPECT_EQ(ezxml_get(a, "c", -1, "x", 0, ""), c);  // a negative index ends the path
  EXPECT_EQ(ezxml_get(a, "b", 2, ""), nullptr);
  EXPECT_EQ(ezxml_get(a, "z", 0, ""), nullptr);
  EXPECT_EQ(ezxml_child(a, "z"), nullptr);
  EXPECT_EQ(ezxml_child(nullptr, "b"), nullptr);
  EXPECT_EQ(ezxml_idx(nullptr, 1), nullptr);
  EXPECT_EQ(ezxml_attr(nullptr, "x"), nullptr);
  EXPECT_EQ(ezxml_pi(nullptr, "x"), EZXML_NIL);
}

TEST(EzxmlTree, PathLookupThroughLevels) {
  auto doc = parse("<r><l><m k='1'/></l><l><m k='2'/><m k='3'/></l></r>");
  EXPECT_STREQ(ezxml_attr(ezxml_get(doc.get(), "l", 1, "m", 1, ""), "k"), "3");
  EXPECT_STREQ(ezxml_attr(ezxml_get(doc.get(), "l", 0, "m", 0, nullptr), "k"), "1");
}

TEST(EzxmlTree, InsertAtOffsetZero) {
  const struct {
    const char* doc;
    const char* after;
  } cases[] = {
      {"<a><b/><c/></a>", "<a><b></b><c></c><n></n></a>"},     // all sub-tags at 0: last
      {"<a>x<b/><c/></a>", "<a><n></n>x<b></b><c></c></a>"},   // first above 0: first
      {"<a><n/>x<b/></a>", "<a><n></n><n></n>x<b></b></a>"},   // same name at 0: after it
      {"<a>x<n/><b/></a>", "<a><n></n>x<n></n><b></b></a>"},   // same name above 0: first of it
      {"<a></a>", "<a><n></n></a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto doc = parse(c.doc);
    ezxml_t n = ezxml_add_child(doc.get(), "n", 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->parent, doc.get());
    EXPECT_EQ(toxml(doc.get()), c.after);
    EXPECT_EQ(ezxml_child(doc.get(), "n")->next == nullptr, std::strchr(c.doc, 'n') == nullptr);
  }
  EXPECT_EQ(ezxml_add_child(nullptr, "n", 0), nullptr);
}

// Sub-tags added one by one at growing offsets give the chains a parse gives.
TEST(EzxmlTree, AddingInDocumentOrderMatchesTheParse) {
  auto parsed = parse("<a>0<b/>1<c/>2<b/>3<d/>4<c/>5</a>");
  Doc built(ezxml_new("a"));
  const char* names[] = {"b", "c", "b", "d", "c"};
  for (size_t i = 0; i < 5; ++i) ezxml_add_child(built.get(), names[i], i + 1);
  ezxml_set_txt(built.get(), "012345");
  EXPECT_EQ(ezxmltest::dump(built.get()), ezxmltest::dump(parsed.get()));
  EXPECT_TRUE(ezxmltest::chains_ok(built.get()));
  EXPECT_TRUE(ezxmltest::chains_ok(parsed.get()));
}

TEST(EzxmlTree, CutTakesATagOutOfItsChains) {
  auto doc = parse("<a><b/><c/><b/></a>");
  ezxml_t b1 = ezxml_child(doc.get(), "b");
  ezxml_t b2 = ezxml_idx(b1, 1);
  EXPECT_EQ(ezxml_cut(b2), b2);
  EXPECT_EQ(b2->parent, doc.get());
  EXPECT_EQ(b1->next, nullptr);
  EXPECT_EQ(b1->ordered, ezxml_child(doc.get(), "c"));
  EXPECT_EQ(ezxml_child(doc.get(), "c")->ordered, nullptr);
  EXPECT_EQ(toxml(doc.get()), "<a><b></b><c></c></a>");
  ezxml_free(b2);
  EXPECT_TRUE(ezxmltest::chains_ok(doc.get()));

  // The first of a name hands its place in the sibling chain to its next.
  auto doc2 = parse("<a><x/><b/><c/><b/></a>");
  ezxml_t first_b = ezxml_child(doc2.get(), "b");
  ezxml_t second_b = first_b->next;
  ezxml_free(ezxml_cut(first_b));
  EXPECT_EQ(ezxml_child(doc2.get(), "b"), second_b);
  EXPECT_EQ(toxml(doc2.get()), "<a><x></x><c></c><b></b></a>");
  EXPECT_EQ(ezxml_cut(nullptr), nullptr);
}

// Cutting the first sub-tag moves the new first to the head of the sibling chain and keeps
// every name reachable; the cut tags leave no link behind (a freed tag left on a chain is
// an ASan report at the next lookup).
TEST(EzxmlTree, CutOfTheFirstSubTagKeepsTheChains) {
  auto doc = parse("<a><b/><c/><b/><d/></a>");
  ezxml_t a = doc.get();
  ezxml_t b2 = ezxml_child(a, "b")->next;
  ezxml_free(ezxml_cut(ezxml_child(a, "b")));
  EXPECT_EQ(a->child, ezxml_child(a, "c"));
  EXPECT_EQ(ezxml_child(a, "b"), b2);
  EXPECT_TRUE(ezxmltest::chains_ok(a));
  ezxml_free(ezxml_cut(ezxml_child(a, "c")));
  EXPECT_EQ(a->child, b2);
  EXPECT_EQ(ezxml_child(a, "d"), b2->ordered);
  EXPECT_EQ(tmvctrl_find(a, "d", nullptr), b2->ordered);
  EXPECT_TRUE(ezxmltest::chains_ok(a));
  EXPECT_EQ(toxml(a), "<a><b></b><d></d></a>");
}

// A tag grafted before the first sub-tag of its name takes over that tag's sibling link,
// so cutting the old first later leaves nothing pointing at it.
TEST(EzxmlTree, InsertBeforeTheFirstOfItsNameKeepsTheChains) {
  auto doc = parse("<a>x<n/><c/></a>");
  ezxml_t a = doc.get();
  ezxml_t old_first = ezxml_child(a, "n");
  ezxml_t n = ezxml_add_child(a, "n", 0);
  EXPECT_EQ(a->child, n);
  EXPECT_EQ(n->next, old_first);
  EXPECT_EQ(n->sibling, ezxml_child(a, "c"));
  EXPECT_TRUE(ezxmltest::chains_ok(a));
  ezxml_free(ezxml_cut(old_first));
  EXPECT_EQ(tmvctrl_find(a, "c", nullptr), ezxml_child(a, "c"));
  EXPECT_TRUE(ezxmltest::chains_ok(a));
  EXPECT_EQ(toxml(a), "<a><n></n>x<c></c></a>");
}

TEST(EzxmlTree, SerialiserWritesStartAndEndTags) {
  const struct {
    const char* doc;
    const char* xml;
  } cases[] = {
      {"<a x='1'/>", "<a x=\"1\"></a>"},
      {"<a x='1' x='2'/>", "<a x=\"1\"></a>"},  // a repeated name as the lookup sees it
      {"<a>1<b>i</b>2<c/>3</a>", "<a>1<b>i</b>2<c></c>3</a>"},
      {"<a v='&quot;&lt;'>&quot;&lt;&amp;&gt;</a>", "<a v=\"&quot;&lt;\">\"&lt;&amp;&gt;</a>"},
      {"<a>&#13;</a>", "<a>&#xD;</a>"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.doc);
    EXPECT_EQ(toxml(doc.get()), c.xml) << c.doc;
  }
  char* empty = ezxml_toxml(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

TEST(EzxmlTree, TabAndLineFeedEscapedInAttributesOnly) {
  Doc doc(ezxml_new("a"));
  ezxml_set_attr(doc.get(), "v", "\t\n\"<");
  ezxml_set_txt(doc.get(), "\t\n\"<");
  EXPECT_EQ(toxml(doc.get()), "<a v=\"&#x9;&#xA;&quot;&lt;\">\t\n\"&lt;</a>");
}

// Serialising a sub-tag writes it alone: not the parent's text around it, not the tags
// after it, and without the document's instructions.
TEST(EzxmlTree, SerialisingASubTagWritesItAlone) {
  auto doc = parse("<?p x?><a>1<b k='v'>i<c/>j</b>2<d/>3</a>");
  ezxml_t b = ezxml_child(doc.get(), "b");
  EXPECT_EQ(toxml(b), "<b k=\"v\">i<c></c>j</b>");
  EXPECT_EQ(b->parent, doc.get());
  EXPECT_EQ(b->ordered, ezxml_child(doc.get(), "d"));
}

TEST(EzxmlTree, DefaultsComeFromTheOutermostDocument) {
  auto doc = parse("<!DOCTYPE a [<!ATTLIST b d CDATA 'dv' t NMTOKEN #IMPLIED>]><a><b/><b d='own'/></a>");
  ezxml_t b1 = ezxml_child(doc.get(), "b");
  EXPECT_STREQ(ezxml_attr(b1, "d"), "dv");
  EXPECT_STREQ(ezxml_attr(b1->next, "d"), "own");
  EXPECT_EQ(ezxml_attr(b1, "t"), nullptr);  // declared without a default
  EXPECT_EQ(ezxml_attr(b1, "zz"), nullptr);
  EXPECT_EQ(toxml(doc.get()), "<a><b d=\"dv\"></b><b d=\"own\"></b></a>");
}

TEST(EzxmlTree, SetAttrAddsReplacesAndRemoves) {
  Doc doc(ezxml_new("a"));
  ezxml_t a = doc.get();
  ezxml_set_attr(a, "x", "1");
  ezxml_set_attr(a, "y", "2");
  ezxml_set_attr(a, "z", "3");
  EXPECT_EQ(toxml(a), "<a x=\"1\" y=\"2\" z=\"3\"></a>");
  ezxml_set_attr(a, "y", "two");
  EXPECT_EQ(toxml(a), "<a x=\"1\" y=\"two\" z=\"3\"></a>");
  ezxml_set_attr(a, "x", nullptr);
  EXPECT_EQ(toxml(a), "<a y=\"two\" z=\"3\"></a>");
  EXPECT_EQ(a->attr[4], nullptr);
  EXPECT_STREQ(a->attr[5], "  ");  // the marker string closed its gap
  ezxml_set_attr(a, "nope", nullptr);
  EXPECT_EQ(toxml(a), "<a y=\"two\" z=\"3\"></a>");

  // Flag 0x20 hands a malloc'd name and value over; replacing frees the old value and the
  // duplicate name, removing frees both. LeakSanitizer checks every block is freed once.
  ezxml_set_flag(a, EZXML_TAKE_ATTR);
  ezxml_set_attr(a, dup("k"), dup("v1"));
  EXPECT_EQ(a->flags & EZXML_TAKE_ATTR, 0);
  EXPECT_STREQ(ezxml_attr(a, "k"), "v1");
  ezxml_set_flag(a, EZXML_TAKE_ATTR);
  ezxml_set_attr(a, dup("k"), dup("v2"));
  EXPECT_STREQ(ezxml_attr(a, "k"), "v2");
  ezxml_set_attr(a, "k", "plain");  // not handed over: the owned v2 is freed
  EXPECT_STREQ(ezxml_attr(a, "k"), "plain");
  ezxml_set_flag(a, EZXML_TAKE_ATTR);
  ezxml_set_attr(a, dup("k"), dup("v3"));
  ezxml_set_attr(a, "k", nullptr);
  EXPECT_EQ(ezxml_attr(a, "k"), nullptr);
  ezxml_set_flag(a, EZXML_TAKE_ATTR);
  ezxml_set_attr(a, dup("m"), dup("owned at the end"));  // freed with the document
  ezxml_set_flag(a, EZXML_TAKE_ATTR);
  ezxml_set_attr(a, dup("absent"), nullptr);  // nothing to remove; the name is freed
  EXPECT_EQ(toxml(a), "<a y=\"two\" z=\"3\" m=\"owned at the end\"></a>");
}

// Parsed attributes keep their own markers: removing one decoded into a block of its own
// frees it.
TEST(EzxmlTree, SetAttrOnParsedAttributes) {
  auto doc = parse("<!DOCTYPE a [<!ENTITY l 'longer than the reference'>]><a p='&l;' q='plain'/>");
  ezxml_t a = doc.get();
  EXPECT_STREQ(ezxml_attr(a, "p"), "longer than the reference");
  ezxml_set_attr(a, "p", nullptr);
  ezxml_set_attr(a, "q", "new");
  EXPECT_EQ(toxml(a), "<a q=\"new\"></a>");
}

TEST(EzxmlTree, SetTxtFreesAnOwnedText) {
  auto doc = parse("<a>x<b/>y</a>");  // two pieces: the text is the element's own block
  ezxml_t a = doc.get();
  EXPECT_NE(a->flags & EZXML_TXT_OWNED, 0);
  ezxml_set_txt(a, "new");
  EXPECT_EQ(a->flags & EZXML_TXT_OWNED, 0);
  EXPECT_STREQ(a->txt, "new");
  char* owned = dup("mine");
  ezxml_set_txt(a, owned);
  ezxml_set_flag(a, EZXML_TXT_OWNED);  // freed with the document
  EXPECT_EQ(ezxml_set_txt(nullptr, "x"), nullptr);
}

TEST(EzxmlTree, GraftedDocumentIsRemovedWhole) {
  auto big = parse("<r><s/><t/></r>");
  ezxml_t doc = ezxml_parse_buffer("<g k='v'><h>x</h></g>", 21);
  ASSERT_STREQ(ezxml_error(doc), "");
  ezxml_t s = ezxml_child(big.get(), "s");
  EXPECT_EQ(ezxml_insert(ezxml_cut(doc), s, 0), doc);
  EXPECT_EQ(toxml(big.get()), "<r><s><g k=\"v\"><h>x</h></g></s><t></t></r>");
  EXPECT_EQ(tmvctrl_find(big.get(), "h", nullptr), ezxml_child(doc, "h"));
  ezxml_removeall(doc);  // its buffer, lists and records: LeakSanitizer checks
  EXPECT_EQ(s->child, nullptr);
  EXPECT_EQ(toxml(big.get()), "<r><s></s><t></t></r>");
  ezxml_removeall(nullptr);
}

TEST(EzxmlTree, FreeingATagAlsoFreesTheTagsAfterIt) {
  auto doc = parse("<a><b/><c><d/></c><e/></a>");
  ezxml_t c = ezxml_child(doc.get(), "c");
  ezxml_t b = ezxml_child(doc.get(), "b");
  b->ordered = nullptr;  // detach c and e from a by hand, as a caller owning them would
  b->sibling = nullptr;
  ezxml_free(c);  // frees c, d and e
  EXPECT_EQ(toxml(doc.get()), "<a><b></b></a>");
  ezxml_free(nullptr);
  ezxml_free_attr(nullptr);
  ezxml_free_attr(EZXML_NIL);
}

TEST(EzxmlTree, CheckWritesALineEndForAnOwnedBuffer) {
  auto doc = parse("<a/>");
  testing::internal::CaptureStdout();
  ezxml_check(doc.get());
  ezxml_check(ezxml_child(doc.get(), "x"));
  char buf[] = "<a/>";
  Doc in_place(ezxml_parse_str(buf, 4));
  ezxml_check(in_place.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\n");
}

TEST(EzxmlTree, LayoutSearch) {
  const char* tree = "<r><a><p/></a><a><q/></a><b><z/></b></r>";
  const struct {
    const char* start;  // a path from r: "" for r itself
    const char* tag;
    const char* endtag;
    const char* found;  // the found element's parent name and its own, or null
  } cases[] = {
      {"", "r", nullptr, "-/r"},
      {"", "q", nullptr, "a/q"},  // under the second a, through the first a's next
      {"", "p", nullptr, "a/p"},
      {"", "z", nullptr, nullptr},  // the walk never enters b
      {"", "b", nullptr, nullptr},
      {"", "q", "a", nullptr},  // a neither entered nor passed
      {"", "a", "a", "r/a"},    // the start of a match is found before the end test
      {"a", "q", nullptr, "a/q"},  // from the first a, leaving its subtree
      {"a", "r", nullptr, "-/r"},  // the walk stops at the top, which is tested last
  };
  auto doc = parse(tree);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.tag);
    ezxml_t start = *c.start ? ezxml_child(doc.get(), c.start) : doc.get();
    ezxml_t found = tmvctrl_find(start, c.tag, c.endtag);
    if (!c.found) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found->parent ? found->parent->name : "-") + "/" + found->name, c.found);
  }
  EXPECT_EQ(tmvctrl_find(nullptr, "x", nullptr), nullptr);
  EXPECT_EQ(tmvctrl_find(doc.get(), nullptr, nullptr), nullptr);

  auto x = parse("<x><y/></x>");
  EXPECT_EQ(tmvctrl_find(x.get(), "x", nullptr), x.get());
  // An end tag stops the move to the siblings as well: "<s><e><k/></e><f><k/></f></s>"
  auto s = parse("<s><e/><f><k/></f></s>");
  EXPECT_EQ(tmvctrl_find(s.get(), "k", "e"), nullptr);
  EXPECT_NE(tmvctrl_find(s.get(), "k", "g"), nullptr);
}

}  // namespace

}  // namespace QMX_UNITY_ID
