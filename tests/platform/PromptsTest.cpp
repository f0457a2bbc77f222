/*
 * Covers the two ways a prompt is answered without a native box: a text parsed for headless runs,
 * and a handler that receives the request. The first test depends on the kind of box, since one
 * word can mean different answers; the second checks both the answers returned and the requests
 * recorded.
 */
#include "platform/Prompts.h"

#include <gtest/gtest.h>

namespace
{
using Prompts::Answer;
using Prompts::Buttons;

struct HeadlessCase
{
    const char* text;
    Buttons buttons;
    bool understood;
    Answer answer;
};

TEST (Prompts, HeadlessAnswerTextMapsToEachBoxKind)
{
    const HeadlessCase cases[] = {
        { "yes", Buttons::yesNoCancel, true, Answer::yes },
        { " No ", Buttons::yesNoCancel, true, Answer::no },
        { "cancel", Buttons::yesNoCancel, true, Answer::cancel },
        { "ok", Buttons::okCancel, true, Answer::yes },
        { "no", Buttons::okCancel, true, Answer::cancel }, // an OK/Cancel box has no "No"
        { "cancel", Buttons::ok, true, Answer::yes },      // a box with one button has one answer
        { "maybe", Buttons::yesNoCancel, false, Answer::yes },
    };

    for (const auto& c : cases)
    {
        Answer answer = Answer::yes;
        EXPECT_EQ (Prompts::parseHeadlessAnswer (c.text, c.buttons, answer), c.understood) << c.text;

        // For text that is not understood only the return value counts, so that row's answer is a
        // filler.
        if (c.understood)
        {
            EXPECT_EQ (answer, c.answer) << c.text;
        }
    }
}

TEST (Prompts, HandlerAnswersInPlaceOfTheNativeBox)
{
    std::vector<Prompts::Request> seen;
    Prompts::setHandler ([&seen] (const Prompts::Request& r)
                         {
                             seen.push_back (r);
                             return Answer::no;
                         });

    EXPECT_EQ (Prompts::askYesNoCancel ("T", "x"), Answer::no);
    // The handler still says no here, and a yes-or-no result has to treat that as not OK.
    EXPECT_FALSE (Prompts::askOkCancel ("U", "y"));
    // No answer comes back from a warning, so only its recorded request can be checked.
    Prompts::showWarning ("W", "z");
    Prompts::setHandler (nullptr);

    // Guards the indexing below.
    ASSERT_EQ (seen.size(), 3u);
    EXPECT_EQ (seen[0].buttons, Buttons::yesNoCancel);
    EXPECT_EQ (seen[0].icon, Prompts::Icon::question);
    EXPECT_EQ (seen[1].buttons, Buttons::okCancel);
    EXPECT_EQ (seen[2].buttons, Buttons::ok);
    EXPECT_EQ (seen[2].icon, Prompts::Icon::warning);
}
} // namespace
