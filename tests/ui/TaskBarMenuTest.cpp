// The tray icon's menu: its entries as the setting decides, each command reaching
// the window's commands, quit reaching the application, and two quick presses
// opening one menu.
#include "app/CAppSettings.h"
#include "tests/support/TestEnvironment.h"
#include "ui/OrvaneTaskBarComponent.h"

#include <gtest/gtest.h>

namespace
{
struct MenuEntry
{
    int id;
    juce::String text;
    bool separator;
};

std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        entries.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isSeparator });

    return entries;
}

struct TaskBarMenuTest : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
    }
    void TearDown() override { TestEnvironment::resetUserFiles(); }

    std::unique_ptr<OrvaneTaskBarMenu> makeIcon()
    {
        return std::make_unique<OrvaneTaskBarMenu> ([this] (int id) { commands.push_back (id); }, [this] { ++quits; });
    }

    std::vector<int> commands;
    int quits = 0;
};
} // namespace

TEST_F (TaskBarMenuTest, NineEntriesOrTenWithTheBrowserAndEveryItemReachesItsCommand)
{
    auto icon = makeIcon();
    const auto plain = entriesOf (icon->getMenu());
    ASSERT_EQ (plain.size(), 9u);
    const std::vector<std::pair<int, const char*>> expected = {
        { 0x50001, "Play/Pause" }, { 0x50003, "Next Track" }, { 0x50004, "Previous Track" }, { 0, "" },
        { 0x30000, "Device Settings" }, { 0x30007, "Pairing" }, { 0, "" }, { 0x40006, "Save" }, { 0x40007, "Quit" },
    };

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (plain[i].id, expected[i].first) << i;
        EXPECT_EQ (plain[i].separator, expected[i].first == 0) << i;

        if (expected[i].first != 0)
        {
            EXPECT_EQ (plain[i].text, expected[i].second) << i;
        }
    }

    // The menu is made anew at every press: the browser entry follows the setting.
    CAppSettings::getInstance()->getUserSettings()->setValue ("kLaunchInBrowser", true);
    icon->buildMenu();
    const auto withBrowser = entriesOf (icon->getMenu());
    ASSERT_EQ (withBrowser.size(), 10u);
    EXPECT_EQ (withBrowser[7].id, 0x40003);
    EXPECT_EQ (withBrowser[7].text, "Disable Browser");

    for (const auto& entry : withBrowser)
        icon->menuInvocationCallback (entry.id);

    EXPECT_EQ (commands, (std::vector<int> { 0x50001, 0x50003, 0x50004, 0x30000, 0x30007, 0x40003, 0x40006 }));
    EXPECT_EQ (quits, 1);

    // A dismissed menu and unknown ids do nothing.
    commands.clear();
    icon->menuInvocationCallback (0);
    icon->menuInvocationCallback (0x12345);
    EXPECT_TRUE (commands.empty());
    EXPECT_EQ (quits, 1);
}

TEST_F (TaskBarMenuTest, TwoQuickPressesOpenOneMenuAfterTheSecond)
{
    auto icon = makeIcon();
    std::vector<juce::uint32> shownAt;
    icon->setMenuShower ([&shownAt] (const juce::PopupMenu&) { shownAt.push_back (juce::Time::getMillisecondCounter()); });

    // The second press comes before the first one's pause has ended.
    icon->pressed();
    const auto second = juce::Time::getMillisecondCounter();
    icon->pressed();
    // The menu opens once its pause has run (however late a loaded machine's
    // timer comes), and no second one follows within many more such pauses.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return ! shownAt.empty(); }, 20000));
    TestEnvironment::runMessageLoopUntil ([&] { return shownAt.size() > 1; }, 10 * OrvaneTaskBarMenu::kMenuDelayMs);

    ASSERT_EQ (shownAt.size(), 1u);
    EXPECT_GE (shownAt[0], second);
}

namespace
{
TEST_F (TaskBarMenuTest, SaveIsGreyedWhileTheWindowsSaveIs)
{
    bool saveActive = false;
    OrvaneTaskBarMenu menu ([this] (int id) { commands.push_back (id); }, [] {},
                            [&saveActive] (int id) { return id != 0x40006 || saveActive; });

    const auto saveItemActive = [&menu]
    {
        for (juce::PopupMenu::MenuItemIterator it (menu.getMenu()); it.next();)
            if (it.getItem().itemID == 0x40006)
                return it.getItem().isEnabled;

        ADD_FAILURE() << "no Save item";
        return false;
    };

    EXPECT_FALSE (saveItemActive()) << "Save is active with nothing to save";
    saveActive = true;
    menu.buildMenu();
    EXPECT_TRUE (saveItemActive());
}
} // namespace
