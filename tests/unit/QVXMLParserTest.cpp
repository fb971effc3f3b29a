/*
 * Table-driven tests of CQVXMLParser::GetTagValue. Each case puts a document in m_strXML, asks for
 * one tag in mode 0, and checks three things: the 1 or 0 returned, the value written, and that the
 * document is left as it was. A second test shows how the mode decides whether bytes listed in
 * m_strReplaceChars are replaced.
 */
#include "manifest/QVXMLParser.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct TagCase {
    std::string document;
    std::string tag;
    int result;
    std::string value;
};

// gtest prints a failing case by its document alone.
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.document; }

class GetTagValueTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(GetTagValueTest, Extracts) {
    CQVXMLParser parser;
    parser.m_strXML = GetParam().document;
    // The value starts non-empty, so the table also proves it is overwritten, with "" when the tag
    // is not found.
    std::string value = "left over";
    EXPECT_EQ(parser.GetTagValue(GetParam().tag, value, 0), GetParam().result);
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(parser.m_strXML, GetParam().document);  // the document is never changed
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetTagValueTest,
    ::testing::Values(
        TagCase{"<A>x</A>", "A", 1, "x"},
        TagCase{"<A></A>", "A", 1, ""},
        TagCase{"<A> x </A>", "A", 1, " x "},
        TagCase{"<name>x</name>", "NAME", 0, ""},
        TagCase{"<A lang=ko>x</A>", "A", 1, "x"},
        TagCase{"<AB>p</AB><A>q</A>", "A", 1, "p</AB><A>q"},
        TagCase{"<A><A>x</A></A>", "A", 1, "<A>x"},
        TagCase{"<A x</A>", "A", 0, ""},
        TagCase{"</A><A>x", "A", 0, ""},
        TagCase{"</A><A>x</A>", "A", 1, "x"},
        TagCase{"<A>x</A >", "A", 0, ""},
        TagCase{"<A>1</A><A>2</A>", "A", 1, "1"},
        TagCase{"<A>1 &lt; 2</A>", "A", 1, "1 < 2"},
        TagCase{"<A>&lt;&gt;&amp;&quot;</A>", "A", 1, "<>&\""},
        TagCase{"<A>a&amp;lt;b</A>", "A", 1, "a&lt;b"},
        TagCase{"<A>a&amp;quot;b</A>", "A", 1, "a\"b"},
        TagCase{"<A>a&amp;amp;b</A>", "A", 1, "a&amp;b"},
        TagCase{"<A>&lt;lt;</A>", "A", 1, "<lt;"},
        TagCase{"<A>&&amp;&</A>", "A", 1, "&&&"},
        TagCase{"<A>\xB0\xA1&amp;\xB3\xAA</A>", "A", 1, "\xB0\xA1&\xB3\xAA"},
        TagCase{"", "A", 0, ""},
        TagCase{"<UPDATE>\n<X>1</X>\n</UPDATE>", "UPDATE", 1, "\n<X>1</X>\n"}));

TEST(ReplaceCharsTest, ReplacesEachListedByteOnlyWhenAsked) {
    const struct {
        int mode;
        const char* value;
    } cases[] = {{0, "a-b_c"}, {2, "a-b_c"}, {1, "a..b..c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CQVXMLParser parser;
        parser.m_strXML = "<A>a-b_c</A>";
        parser.m_strReplaceChars = "-_";
        // In mode 1 each listed byte becomes the whole replacement string, so "a-b_c" turns into
        // "a..b..c"; modes 0 and 2 leave the value as it is.
        parser.m_strReplace = "..";
        std::string value = "left over";
        EXPECT_EQ(parser.GetTagValue("A", value, c.mode), 1);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
}  // namespace qv
