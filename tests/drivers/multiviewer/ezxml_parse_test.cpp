// The XML parser: a table of documents with their trees or error texts, the round trip
// through the serialiser, UTF-16 input and buffers read to their last byte only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "drivers/multiviewer/ezxml.h"
#include "drivers/multiviewer/ezxml_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using ezxmltest::dump;
using ezxmltest::parse;

// Each row feeds both table tests. In this table a row fills either `error` or `tree` and leaves
// the other as "", so a new row that expects success needs a tree or its structure goes unchecked.
struct ParseCase {
  const char* what;
  std::string doc;
  const char* error;  // "" when the document parses
  const char* tree;   // dump of the top element ("" when not checked)
};

// Trees are in the notation of `dump`. In `<a>1<b/>2<c/>3</a>` the pieces of text join to "123",
// and a sub-tag's number is the length of its parent's text before it: b stands after "1", so
// b(1), and c after "12", so c(2). Attributes each follow one blank, and sub-tags stand in braces
// in document order.
const ParseCase kParseCases[] = {
    {"entity reference", "<a>x&amp;y</a>", "", "a(0)[]\"x&y\""},
    {"mixed content keeps offsets", "<a>1<b/>2<c/>3</a>", "", "a(0)[]\"123\"{b(1)[]\"\"c(2)[]\"\"}"},
    {"CDATA attribute keeps its blanks", "<a t=' p  q '/>", "", "a(0)[ t= p  q ]\"\""},
    {"NMTOKENS attribute is a token list", "<!DOCTYPE a [<!ATTLIST a t NMTOKENS #IMPLIED>]><a t=' p  q '/>", "",
     "a(0)[ t=p q]\"\""},
    {"hexadecimal reference as UTF-8", "<a>&#x20AC;</a>", "", "a(0)[]\"\xE2\x82\xAC\""},
    {"decimal reference", "<a>&#65;&#0;&#x;&#66</a>", "", "a(0)[]\"A&#0;&#x;&#66\""},
    {"CR LF and CR become LF", "<a>x\r\ny\rz</a>", "", "a(0)[]\"x\ny\nz\""},
    {"unknown entity stays", "<a>&nope;&</a>", "", "a(0)[]\"&nope;&\""},
    {"attribute entities and quotes", "<a x='&lt;&quot;' y=\"'\" z/>", "", "a(0)[ x=<\" y=' z=]\"\""},
    {"attribute white space becomes blanks", "<a x='1\t2\n3'/>", "", "a(0)[ x=1 2 3]\"\""},
    {"CDATA keeps its text undecoded", "<a>x<![CDATA[&amp;<y>]]>z</a>", "", "a(0)[]\"x&amp;<y>z\""},
    {"comment dropped", "<a>x<!-- c -->y</a>", "", "a(0)[]\"xy\""},
    {"declared entity", "<!DOCTYPE a [<!ENTITY e 'v&#38;w'>]><a>&e;</a>", "", "a(0)[]\"v&w\""},
    {"nested entities expand", "<!DOCTYPE a [<!ENTITY b 'B'><!ENTITY c '&b;&b;'>]><a>&c;</a>", "", "a(0)[]\"BB\""},
    {"first declaration of a name wins", "<!DOCTYPE a [<!ENTITY e 'one'><!ENTITY e 'two'>]><a>&e;&lt;&e</a>", "",
     "a(0)[]\"one<&e\""},
    {"name holding a semicolon", "<!DOCTYPE a [<!ENTITY x;y 'Q'><!ENTITY e 'one'>]><a>&x;y;&e;&x;</a>", "",
     "a(0)[]\"Qone&x;\""},
    {"parameter entity in an entity value",
     "<!DOCTYPE a [<!ENTITY % p 'P'><!ENTITY e 'x%p;y'>]><a>&e;</a>", "", "a(0)[]\"xPy\""},
    {"ATTLIST default", "<!DOCTYPE a [<!ATTLIST a d CDATA 'dv' r CDATA #REQUIRED>]><a/>", "",
     "a(0)[ d=dv]\"\""},
    {"ATTLIST default overridden", "<!DOCTYPE a [<!ATTLIST a d CDATA 'dv'>]><a d='own'/>", "", "a(0)[ d=own]\"\""},
    // An attribute declared twice: the first declaration binds, the element gets it once.
    {"ATTLIST declared twice", "<!DOCTYPE a [<!ATTLIST a d CDATA 'one'><!ATTLIST a d CDATA '&#38;two'>]><a/>", "",
     "a(0)[ d=one]\"\""},
    {"ATTLIST enumeration and FIXED", "<!DOCTYPE a [<!ATTLIST a e (x|y) #FIXED ' x '>]><a/>", "",
     "a(0)[ e=x]\"\""},
    {"instructions around the top element", "<?p1 one?><a/><?p2 two?><?p1?>", "", "a(0)[]\"\""},
    {"text outside the top element ignored", "lead<a>in</a>trail", "", "a(0)[]\"in\""},
    {"nested elements and names", "<r><a><x/></a>t<a/><b k='v'>u</b></r>", "",
     "r(0)[]\"t\"{a(0)[]\"\"{x(0)[]\"\"}a(1)[]\"\"b(1)[ k=v]\"u\"}"},
    {"closing tag with blanks", "<a >x</a >", "", "a(0)[]\"x\""},
    {"unexpected closing tag", "<a><b></a>", "[error near line 1]: unexpected closing tag </a>", ""},
    {"error line count", "<a>\n\n</b>", "[error near line 3]: unexpected closing tag </b>", ""},
    {"end tag cut short", "<a></a", "[error near line 1]: missing >", ""},
    {"start tag cut short", "<a x='1' ", "[error near line 1]: missing >", ""},
    {"empty tag cut short", "<a><b/", "[error near line 1]: missing >", ""},
    {"open element at the end", "<a>text", "[error near line 1]: unclosed tag <a>", ""},
    {"inner element open at the end", "<a>\n<b>\n</b>", "[error near line 3]: unclosed tag <a>", ""},
    {"second top element", "<a/><b/>", "[error near line 1]: markup outside of root element", ""},
    {"self-referring entity", "<!DOCTYPE a [<!ENTITY e 'x&e;'>]><a>&e;</a>",
     "[error near line 1]: circular entity declaration &e;", ""},
    {"entities referring to each other",
     "<!DOCTYPE a [<!ENTITY x '&y;'><!ENTITY y '&x;'>]><a/>",
     "[error near line 1]: circular entity declaration &y;", ""},
    {"empty buffer", "", "[error near line 1]: root tag missing", ""},
    {"no markup", "just text", "[error near line 1]: root tag missing", ""},
    {"only an instruction", "<?p x?>", "[error near line 1]: root tag missing", ""},
    {"unclosed quote", "<a x='1>", "[error near line 1]: missing '", ""},
    {"bad comment", "<a><!-- x -- y --></a>", "[error near line 1]: unclosed <!--", ""},
    {"unclosed CDATA", "<a><![CDATA[x</a>", "[error near line 1]: unclosed <![CDATA[", ""},
    {"unclosed DOCTYPE", "<!DOCTYPE a [ <a/>", "[error near line 1]: unclosed <!DOCTYPE", ""},
    {"unclosed instruction", "<a><?x </a>", "[error near line 1]: unclosed <?", ""},
    {"unexpected <", "<a><1/></a>", "[error near line 1]: unexpected <", ""},
    {"ATTLIST without anything", "<!DOCTYPE a [<!ATTLIST]><a/>", "[error near line 1]: unclosed <!ATTLIST", ""},
    {"ATTLIST cut off", "<!DOCTYPE a [<!ATTLIST a x CDATA]><a/>", "[error near line 1]: malformed <!ATTLIST", ""},
    // Written back, such a name would turn the rest of the tag into text.
    {"ATTLIST name with markup", "<!DOCTYPE a [<!ATTLIST a d<u> CDATA 'dv'>]><a/>",
     "[error near line 1]: malformed <!ATTLIST", ""},
};

TEST(EzxmlParse, DocumentsGiveTheirTreesOrErrors) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.what);
    auto doc = parse(c.doc);
    // A failed parse still returns a document, since that is where the error text is read from.
    // The assertion guards the calls below and ends the whole test, not just this row.
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(ezxml_error(doc.get()), c.error);
    // Rows that fail leave the state of their partial tree open; only the error text is fixed for
    // them.
    if (*c.tree) {
      EXPECT_EQ(dump(doc.get()), c.tree);
      EXPECT_TRUE(ezxmltest::chains_ok(doc.get()));
    }
  }
}

// Every document of the table that parses gives the same tree after a trip through the
// serialiser: names, attributes, texts, offsets, order and instructions.
TEST(EzxmlParse, RoundTripKeepsTheTree) {
  for (const auto& c : kParseCases) {
    // The partial tree of a failed document proves nothing here: an element left open is written
    // back with an end tag, so its text can parse without the error.
    if (*c.error) continue;
    SCOPED_TRACE(c.what);
    auto doc = parse(c.doc);
    const std::string text = ezxmltest::toxml(doc.get());
    auto again = parse(text);
    EXPECT_STREQ(ezxml_error(again.get()), "") << text;
    // Trees are compared, not texts, because the serialiser does not reproduce its source: `<a/>`
    // comes back as `<a></a>`, and an ATTLIST default is written as an attribute of the element
    // itself. `attrs_of` lists own attributes and defaults alike, so both forms dump the same.
    EXPECT_EQ(dump(again.get()), dump(doc.get())) << text;
    EXPECT_EQ(ezxmltest::dump_pi(again.get()), ezxmltest::dump_pi(doc.get())) << text;
    EXPECT_TRUE(ezxmltest::chains_ok(again.get()));
  }
}

TEST(EzxmlParse, InstructionsKeepTargetsAndPositionMarks) {
  auto doc = parse("<?p1 one?><a/><?p2 two?><?p1?>");
  // Instructions are grouped by target in order of first appearance, so the last `<?p1?>` is
  // listed before p2. The mark tells whether one stood before (<) or after (>) the top element.
  EXPECT_EQ(ezxmltest::dump_pi(doc.get()), "p1:one(<) p1:(>) p2:two(>) ");
  // The result is a null-terminated list of the target's texts without the target itself; an
  // instruction with no text counts as an empty string, not as the end.
  char** p1 = ezxml_pi(doc.get(), "p1");
  ASSERT_NE(p1[0], nullptr);
  EXPECT_STREQ(p1[0], "one");
  EXPECT_STREQ(p1[1], "");
  EXPECT_EQ(p1[2], nullptr);
  // An unknown target gives the shared empty list rather than null, so a caller can loop over the
  // result without a check.
  EXPECT_EQ(ezxml_pi(doc.get(), "none"), EZXML_NIL);
  // Grouping shows in the output too: after the element p1 is written before p2, although the
  // source has them the other way round.
  EXPECT_EQ(ezxmltest::toxml(doc.get()), "<?p1 one?>\n<a></a>\n<?p1?>\n<?p2 two?>");
}

TEST(EzxmlParse, StandaloneDeclaration) {
  const struct {
    const char* doc;
    short standalone;
  } cases[] = {
      {"<?xml version=\"1.0\" standalone='yes'?><a/>", 1},
      {"<?xml version=\"1.0\" standalone = \"yes\"?><a/>", 1},
      {"<?xml version=\"1.0\" standalone='no'?><a/>", 0},
      {"<?xml version=\"1.0\"?><a/>", 0},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.doc);
    EXPECT_STREQ(ezxml_error(doc.get()), "") << c.doc;
    // The cast reaches fields that only a document's top element has; it must not be used on a
    // sub-tag.
    EXPECT_EQ(reinterpret_cast<ezxml_root_t>(doc.get())->standalone, c.standalone) << c.doc;
    // The XML declaration sets `standalone` but is not kept as an instruction.
    EXPECT_EQ(ezxml_pi(doc.get(), "xml"), EZXML_NIL) << c.doc;
  }
}

// A parameter-entity reference in the internal subset stops it unless the document is
// standalone.
TEST(EzxmlParse, ParameterReferenceStopsTheSubsetUnlessStandalone) {
  auto plain = parse("<!DOCTYPE a [%x;<!ATTLIST a d CDATA 'v'>]><a/>");
  EXPECT_STREQ(ezxml_error(plain.get()), "");
  // Stopping is silent: the ATTLIST after `%x;` is skipped without an error, and only the absent
  // default shows it.
  EXPECT_EQ(ezxml_attr(plain.get(), "d"), nullptr);
  auto standalone = parse("<?xml standalone='yes'?><!DOCTYPE a [%x;<!ATTLIST a d CDATA 'v'>]><a/>");
  EXPECT_STREQ(ezxml_attr(standalone.get(), "d"), "v");
}

// Writes a byte order mark and then one 16-bit unit per character. The input must hold whole
// sequences of one to three bytes, since the following bytes are read without a check; longer ones
// would need surrogate pairs, which this does not make.
std::string utf16(const std::string& utf8_ascii_and_two_byte, bool big_endian) {
  // Test documents use ASCII, "é" (C3 A9) and the euro sign (E2 82 AC) only.
  std::string out = big_endian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  const std::string& s = utf8_ascii_and_two_byte;
  for (size_t i = 0; i < s.size();) {
    // Where char is signed, a byte such as E2 would be negative and pass the ASCII test below
    // without this cast.
    const auto c = static_cast<unsigned char>(s[i]);
    unsigned v;
    if (c < 0x80) {
      v = c;
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      v = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      i += 2;
    } else {
      // The euro sign E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, written as 20 AC in big-endian
      // order and AC 20 in little-endian.
      v = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      i += 3;
    }
    const char hi = static_cast<char>(v >> 8);
    const char lo = static_cast<char>(v & 0xFF);
    if (big_endian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  }
  return out;
}

TEST(EzxmlParse, Utf16WithByteOrderMarkParsesLikeItsUtf8Form) {
  // The sub-tag after the euro sign makes the comparison cover offsets as well: the converted text
  // before it must have the same length as in the UTF-8 form.
  const std::string utf8 = "<a b='\xC3\xA9'>x\xE2\x82\xAC<c/>y</a>";
  auto expected = parse(utf8);
  ASSERT_STREQ(ezxml_error(expected.get()), "");
  for (bool be : {false, true}) {
    auto doc = parse(utf16(utf8, be));
    EXPECT_STREQ(ezxml_error(doc.get()), "") << be;
    EXPECT_EQ(dump(doc.get()), dump(expected.get())) << be;
  }
}

// A surrogate pair becomes one four-byte sequence; a lone high surrogate at the end is
// encoded as it stands.
TEST(EzxmlParse, Utf16SurrogatePairs) {
  // The explicit length is needed because the zero bytes would otherwise end the string early. The
  // pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in
  // UTF-8.
  std::string le("\xFF\xFE<\0a\0>\0\x3D\xD8\x00\xDE<\0/\0a\0>\0", 20);
  auto doc = parse(le);
  EXPECT_STREQ(ezxml_error(doc.get()), "");
  EXPECT_STREQ(doc->txt, "\xF0\x9F\x98\x80");
}

// The parse reads nothing past the buffer it is given, whatever its length: each buffer
// here is a heap block of exactly its bytes, so a read past it is an ASan report.
TEST(EzxmlParse, ReadsNothingPastItsBuffer) {
  const struct {
    std::string doc;
    const char* text;  // the top element's text when the document parses, else null
  } cases[] = {
      {utf16("<a>x</a>", false) + "<", "x"},  // odd length: the last byte is not read
      {utf16("<a>y</a>", true) + "\x01", "y"},
      {std::string("\xFF", 1), nullptr},
      {std::string("\xFE\xFF\xD8", 3), nullptr},
      {std::string("\xFF\xFE\x00\xD8", 4), nullptr},  // high surrogate with nothing after it
      {"<", nullptr},
      {"<a", nullptr},
      {"<a/", nullptr},
      {"<a x", nullptr},
      {"<a x=", nullptr},
      {"<a x='", nullptr},
      {"<a>&#x", nullptr},
      {"<a>&#", nullptr},
      {"<a>&am", nullptr},
      {"<!--", nullptr},
      {"<![CDATA[", nullptr},
      {"<!DOCTYPE", nullptr},
      {"<!DOCTYPE a [", nullptr},
      {"<!DOCTYPE a [<!ENTITY", nullptr},
      {"<!DOCTYPE a [<!ENTITY e", nullptr},
      {"<!DOCTYPE a [<!ATTLIST a x CDATA '", nullptr},
      {"<!DOCTYPE a [<!ATTLIST a x (y", nullptr},
      {"<?", nullptr},
      {"<?x", nullptr},
      {"<a></", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // A std::string keeps a terminator after its last byte, which would hide a read one past the
    // end; this block has none. It is declared before `doc` so that it outlives the document that
    // points into it.
    std::unique_ptr<char[]> exact(new char[c.doc.size()]);
    std::memcpy(exact.get(), c.doc.data(), c.doc.size());
    ezxmltest::Doc doc(ezxml_parse_str(exact.get(), c.doc.size()));
    ASSERT_NE(doc, nullptr);
    if (c.text) {
      EXPECT_STREQ(ezxml_error(doc.get()), "");
      EXPECT_STREQ(doc->txt, c.text);
    } else {
      // Only the presence of an error matters for these cut-off inputs; the table above fixes the
      // wording.
      EXPECT_STRNE(ezxml_error(doc.get()), "");
    }
    // Serialising reads the names and texts of whatever was built, so a string running past the
    // block would be reported here too.
    ezxmltest::Text text(ezxml_toxml(doc.get()));
    EXPECT_NE(text, nullptr);
  }
}

TEST(EzxmlParse, ParseStrLeavesTheBufferToTheCaller) {
  // The array has to be writable because the parser works in place. The length passed below leaves
  // out its terminator.
  char buf[] = "<a k='v'>t</a>";
  ezxmltest::Doc doc(ezxml_parse_str(buf, sizeof buf - 1));
  EXPECT_STREQ(ezxml_error(doc.get()), "");
  // A length of zero marks the buffer as not owned, so freeing the document must leave this stack
  // array alone.
  EXPECT_EQ(reinterpret_cast<ezxml_root_t>(doc.get())->len, 0u);
  EXPECT_STREQ(ezxml_attr(doc.get(), "k"), "v");
  EXPECT_GE(doc->txt, buf);  // cut out of the caller's buffer
  EXPECT_LT(doc->txt, buf + sizeof buf);
}

TEST(EzxmlParse, NewDocumentAndErrorOfNothing) {
  ezxmltest::Doc doc(ezxml_new("top"));
  EXPECT_STREQ(ezxml_error(doc.get()), "");
  EXPECT_STREQ(ezxml_error(nullptr), "");
  // A null buffer is treated as an empty document, whatever length comes with it.
  ezxmltest::Doc nothing(ezxml_parse_buffer(nullptr, 5));
  EXPECT_STREQ(ezxml_error(nothing.get()), "[error near line 1]: root tag missing");
  EXPECT_EQ(ezxmltest::toxml(doc.get()), "<top></top>");
  auto* root = reinterpret_cast<ezxml_root_t>(doc.get());
  // Entities lie in one flat list, name then replacement, ended by null: the five predefined ones
  // fill slots 0 to 9. Names include their semicolon.
  EXPECT_STREQ(root->ent[0], "lt;");
  EXPECT_STREQ(root->ent[9], "&#38;");
  EXPECT_EQ(root->ent[10], nullptr);
}

// A failed tag releases the attribute values it had decoded into blocks of their own
// (LeakSanitizer would report them).
TEST(EzxmlParse, FailedTagReleasesItsAttributes) {
  // The 39-byte replacement cannot fit over the 3-byte reference `&l;`, so x gets a block of its
  // own, while y can stay in the buffer. The stray < then fails the tag after both values are
  // read.
  auto doc = parse("<!DOCTYPE a [<!ENTITY l 'a replacement longer than its reference'>]><a><b x='&l;' y='1' <");
  EXPECT_STREQ(ezxml_error(doc.get()), "[error near line 1]: missing >");
  // The failed tag was never attached to its parent, so freeing the document would not reach its
  // attributes; the parser itself has to release them.
  ASSERT_EQ(doc->child, nullptr);
}

}  // namespace

}  // namespace QMX_UNITY_ID
