/*
 * Checks that a new MInstrument starts with the default layout text, and that this text parses as
 * XML whose player root and its children carry the expected tags, sizes and attributes, in a fixed
 * order.
 */
#include "engine/MInstrument.h"
#include "resources/DefaultLayout.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

TEST(DefaultLayout, IsWhatANewInstrumentShows)
{
    MInstrument engine;
    EXPECT_EQ(engine.layout, defaultLayoutText());

    const auto root = juce::XmlDocument::parse(juce::String::fromUTF8(defaultLayoutText()));
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->hasTagName("player"));
    EXPECT_EQ(root->getIntAttribute("width"), 593);
    EXPECT_EQ(root->getIntAttribute("height"), 242);

    juce::StringArray kinds;
    // A missing attribute reads as an empty string, which is why some entries, such as images:,
    // have nothing after the colon.
    for (auto* child : root->getChildIterator())
        kinds.add(child->getTagName() + ":" + child->getStringAttribute("2"));
    EXPECT_EQ(kinds.joinIntoString(" "),
              "images: label:1 label:2 keyboard: knob:101 knob:102 knob:103 knob:104 knob:2 knob:3 button:9 meter:1 meter:2");

    const auto* keyboard = root->getChildByName("keyboard");
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->getStringAttribute("4"), "36,95");
    const auto* button = root->getChildByName("button");
    ASSERT_NE(button, nullptr);
    // The default of -1 makes a missing attribute fail the check instead of reading as 0.
    EXPECT_EQ(button->getIntAttribute("1", -1), 0);
}
