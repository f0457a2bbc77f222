// The save chooser: a new file is taken as chosen, an existing one only after a
// yes to the overwrite question, which goes through the same handler.
#include "platform/FileChoosers.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (FileChoosers, SavingOverAnExistingFileAsksFirst)
{
    // createTempFile only picks an unused name in the temp folder and creates nothing, hence the
    // explicit createDirectory.
    const auto folder = juce::File::createTempFile ("choosers");
    ASSERT_TRUE (folder.createDirectory());
    const auto existing = folder.getChildFile ("taken.filter");
    ASSERT_TRUE (existing.replaceWithText ("old"));
    const auto fresh = folder.getChildFile ("new.filter");

    struct Case
    {
        juce::File chosen;
        // Used only when the overwrite question comes; in rows that are not asked it has no
        // effect.
        const char* overwriteAnswer; // the handler's answer to the question
        bool asked;
        juce::String result;
    };

    const Case cases[] = {
        { fresh, "", false, fresh.getFullPathName() },
        { existing, "yes", true, existing.getFullPathName() },
        { existing, "", true, {} },
        { {}, "", false, {} }, // cancelled
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen.getFullPathName() + " / " + c.overwriteAnswer);
        std::vector<FileChoosers::Request> requests;
        // One handler serves both steps: the save request gets the chosen path, the overwrite
        // request gets the row's answer.
        FileChoosers::setHandler ([&] (const FileChoosers::Request& request) -> juce::String {
            requests.push_back (request);
            return request.pick == FileChoosers::Pick::confirmOverwrite ? juce::String (c.overwriteAnswer)
                                                                        : c.chosen.getFullPathName();
        });

        // The starting text tells a callback that never ran from one that reported a cancel with
        // an empty string.
        juce::String answer = "unanswered";
        FileChoosers::show ({ "Save Filter", folder, "*.filter", FileChoosers::Pick::save },
                            [&] (const juce::String& chosen) { answer = chosen; });

        EXPECT_EQ (answer, c.result);
        // An assertion, since requests[1] is read below and would be out of range if the question
        // had not been asked.
        ASSERT_EQ (requests.size(), c.asked ? 2u : 1u);
        EXPECT_EQ (requests[0].pick, FileChoosers::Pick::save);
        EXPECT_EQ (requests[0].filePattern, "*.filter");

        if (c.asked)
        {
            EXPECT_EQ (requests[1].initialLocation, existing);
            EXPECT_TRUE (requests[1].title.contains ("taken.filter"));
        }
    }

    // The last handler refers to locals of a finished loop pass, so it must not stay installed.
    FileChoosers::setHandler (nullptr);
    // Even after a yes the chooser only hands back the path; writing is left to the caller.
    EXPECT_EQ (existing.loadFileAsString(), "old");
    folder.deleteRecursively();
}
