// Element codes of the XML model format and the printing of element paths.
#include "qova/parser/xml_path.h"

#include <gtest/gtest.h>

namespace {

using namespace QOVA;

// Lookup is exact: a different case, the empty string and the path text lscTemplate, which is no
// element name, are all unknown.
TEST(XmlElementCode, NamesOfTheFormatHaveTheirCodesAndOthersAreUnknown)
{
    const struct
    {
        const char* name;
        tag_t code;
    } cases[] = {
        {"nta", TAG_NTA},         {"project", TAG_PROJECT},     {"template", TAG_TEMPLATE},
        {"lsc", TAG_LSC},         {"yloccoord", TAG_YLOCCOORD}, {"series", TAG_SERIES},
        {"plot", TAG_PLOT},       {"samples", TAG_SAMPLES},     {"temperature", TAG_TEMPERATURE},
        {"Template", TAG_UNKNOWN}, {"", TAG_UNKNOWN},           {"lscTemplate", TAG_UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(elementCode(c.name), c.code) << c.name;
    // Every named code maps back to its own name.
    for (int32_t code = 0; code < TAG_COUNT; ++code) {
        const auto name = elementName(static_cast<tag_t>(code));
        // Codes without a name are passed over, as an empty name cannot lead back to them.
        if (!name.empty()) {
            EXPECT_EQ(elementCode(name), code) << name;
        }
    }
}

// The declaration and the unknown element between the two templates have counters of their own, so
// the second template is number 2. The loop closes two locations and leaves the third open, which
// gives location[3].
TEST(XmlElementPath, IndexedSegmentsCountSameNamedSiblingsOnly)
{
    ElementPath path;
    path.enter(TAG_NTA);
    path.enter(TAG_TEMPLATE);  // an empty template
    ASSERT_TRUE(path.leave(TAG_TEMPLATE));
    path.enter(TAG_DECLARATION);
    ASSERT_TRUE(path.leave(TAG_DECLARATION));
    path.enter(TAG_UNKNOWN);
    ASSERT_TRUE(path.leave(TAG_UNKNOWN));
    path.enter(TAG_TEMPLATE);
    for (int i = 0; i < 3; ++i) {
        path.enter(TAG_LOCATION);
        if (i < 2) {
            ASSERT_TRUE(path.leave(TAG_LOCATION));
        }
    }
    EXPECT_EQ(path.text(), "/nta/template[2]/location[3]");
    EXPECT_EQ(path.text(TAG_TEMPLATE), "/nta/template[2]");
    EXPECT_EQ(path.text(TAG_NTA), "/nta");
    EXPECT_EQ(path.depth(), 3u);
    EXPECT_EQ(path.innermost(), TAG_LOCATION);
}

// The second label of the first transition is label[2], but the first one of the next transition
// is label[1] again, while the transition count itself goes on.
TEST(XmlElementPath, ChildCountsStartAfreshUnderEveryElement)
{
    ElementPath path;
    path.enter(TAG_NTA);
    path.enter(TAG_TEMPLATE);
    path.enter(TAG_TRANSITION);
    path.enter(TAG_LABEL);
    ASSERT_TRUE(path.leave(TAG_LABEL));
    path.enter(TAG_LABEL);
    EXPECT_EQ(path.text(), "/nta/template[1]/transition[1]/label[2]");
    ASSERT_TRUE(path.leave(TAG_LABEL));
    ASSERT_TRUE(path.leave(TAG_TRANSITION));
    path.enter(TAG_TRANSITION);
    path.enter(TAG_LABEL);
    EXPECT_EQ(path.text(), "/nta/template[1]/transition[2]/label[1]");
}

// Clients know these segments by texts that differ from the element names. The nested query is
// query[1] as well, since each level counts its own children.
TEST(XmlElementPath, SegmentsThatAreNotTheElementNames)
{
    ElementPath path;
    path.enter(TAG_PROJECT);
    path.enter(TAG_LSC);
    path.enter(TAG_YLOCCOORD);
    EXPECT_EQ(path.text(), "/project/lscTemplate[1]/ylocoord[1]");
    ASSERT_TRUE(path.leave(TAG_YLOCCOORD));
    ASSERT_TRUE(path.leave(TAG_LSC));
    path.enter(TAG_QUERIES);
    path.enter(TAG_QUERY);
    path.enter(TAG_QUERY);
    EXPECT_EQ(path.text(), "/project/queries/query[1]/query[1]");
}

// Refusal covers an empty path and a parent closed before its child. The path must be unchanged
// after it, so the correct order still succeeds.
TEST(XmlElementPath, LeavingAnotherElementThanTheOpenOneIsRefused)
{
    ElementPath path;
    EXPECT_FALSE(path.leave(TAG_NTA));
    path.enter(TAG_NTA);
    path.enter(TAG_SYSTEM);
    EXPECT_FALSE(path.leave(TAG_NTA));
    EXPECT_EQ(path.text(), "/nta/system");
    EXPECT_TRUE(path.leave(TAG_SYSTEM));
    EXPECT_TRUE(path.leave(TAG_NTA));
    EXPECT_EQ(path.text(), "");
    EXPECT_EQ(path.innermost(), TAG_UNKNOWN);
}

// Goes far beyond the eight levels made at the start, so the stack has to grow without losing the
// root. Unknown elements print no segment yet count towards the depth: 1 + 100 + 1 = 102.
TEST(XmlElementPath, DeepDocumentsKeepTheirPath)
{
    ElementPath path;
    path.enter(TAG_NTA);
    for (int i = 0; i < 100; ++i) path.enter(TAG_UNKNOWN);
    path.enter(TAG_SYSTEM);
    EXPECT_EQ(path.text(), "/nta/system");
    EXPECT_EQ(path.depth(), 102u);
}

}  // namespace
