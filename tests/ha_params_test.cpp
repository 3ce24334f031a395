// The per-node maps of the HA commands and the option text they write.

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "protocol/qzspHaPartMaps.h"
#include "tests/support/fakeServiceControl.h"

namespace {

using namespace qzsp;
using qztest::outcome;

HaChannelsList channels(std::initializer_list<const char*> texts)
{
    HaChannelsList list;
    for (const char* text : texts)
        list.push_back(HaChannel(text));
    return list;
}

struct MapCase {
    const char* name;
    std::function<std::string()> write;
    const char* outcome;
};

void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

class HaPartMapText : public ::testing::TestWithParam<MapCase> {};

TEST_P(HaPartMapText, WritesItemsInIndexOrder)
{
    EXPECT_EQ(outcome(GetParam().write), GetParam().outcome);
}

const MapCase MAP_CASES[] = {
    {"EmptyMap", [] { return std::string("[") + HaPartTargets{}.str() + "]"; }, "[]"},
    {"NodeTypesAsNumbers", [] { return HaPartTypes{{0, HaNodeType::Sync}, {1, HaNodeType::SIS}}.str(); },
     "#p0=1;#p1=16"},
    // Neither the value nor the index is held to the template's one digit.
    {"PrioritiesSignedAndWide", [] { return HaPartPrios{{0, 0}, {1, 12}, {10, -3}}.str(); }, "#p0=0;#p1=12;#p10=-3"},
    {"IndexesSortAsNumbers", [] { return HaPartPrios{{10, 1}, {2, 5}}.str(); }, "#p2=5;#p10=1"},
    {"ChannelsJoinedByComma",
     [] {
         return HaPartChannels{{0, channels({})},
                               {1, channels({"10.0.0.1:sync:3260:1", "10.0.1.1:heartbeat:3261:1"})}}
             .str();
     },
     "#p0=;#p1=10.0.0.1:sync:3260:1,10.0.1.1:heartbeat:3261:1"},
    {"AuthTypesWrittenForms",
     [] {
         return HaPartAuthTypes{{0, AuthType::None}, {1, parse<AuthType>("Chap")}, {2, AuthType::MutualChap}}.str();
     },
     "#p0=None;#p1=CHAP;#p2=MutualChap"},
    {"EmptyAuthData", [] { return HaPartAuthData{{1, ""}}.str(); }, "#p1="},
    // The fill is by group replacement; the value's own parentheses,
    // backslashes and dollars stay as they are.
    {"ValueWithPatternCharacters", [] { return HaPartTargets{{1, "T(1)"}, {2, R"(a\(b$c)"}}.str(); },
     R"(#p1=T(1);#p2=a\(b$c)"},
    {"UnknownNodeType", [] { return HaPartTypes{{0, HaNodeType::Sync}, {1, HaNodeType(3)}}.str(); },
     "ParsingError: Invalid enum value (3) for HaNodeType: Bad message"},
    {"UnknownAuthType", [] { return HaPartAuthTypes{{1, AuthType(3)}}.str(); },
     "ParsingError: Invalid enum value (3) for AuthType: Bad message"},
    // The guarded form writes the same text and refuses what would start
    // another node's item or end the quoted option; it names the argument
    // and never the value.
    {"GuardedSameText", [] { return HaPartAuthData{{0, "a=b"}, {1, "secret"}}.guarded_str("passwords"); },
     "#p0=a=b;#p1=secret"},
    {"GuardedSemicolon", [] { return HaPartTargets{{1, "T1;#p2=T9"}}.guarded_str("targets"); },
     "Exception 22: Argument 'targets' must not hold a double quote or a ';': Invalid argument"},
    {"GuardedQuote", [] { return HaPartAuthData{{1, "pa\"ss"}}.guarded_str("passwords"); },
     "Exception 22: Argument 'passwords' must not hold a double quote or a ';': Invalid argument"},
    {"GuardedChannelText",
     [] { return HaPartChannels{{1, channels({"10.0.0.1;x:sync:1:1"})}}.guarded_str("channels"); },
     "Exception 22: Argument 'channels' must not hold a double quote or a ';': Invalid argument"},
};

INSTANTIATE_TEST_SUITE_P(HaPartMaps, HaPartMapText, ::testing::ValuesIn(MAP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HaPartMaps, AreOrderedMapsByNodeIndex)
{
    HaPartTargets targets{{2, "T2"}};
    targets[0] = "T0";
    targets[2] = "T2b"; // overwrite by index
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets.begin()->first, 0);
    EXPECT_EQ(targets.str(), "#p0=T0;#p2=T2b");
}

} // namespace
