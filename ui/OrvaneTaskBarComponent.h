// The task-bar (system tray) icon with its menu of transport, window, save and
// quit commands, which work while the main window is hidden or minimised. The
// icon is made only where the desktop has a tray host; nothing depends on it.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

// The tray's menu and what its items do, apart from the icon that shows it.
// Message thread only.
class OrvaneTaskBarMenu : private juce::Timer
{
public:
    // Runs a main-window command by its id.
    using CommandRunner = std::function<void (int commandId)>;
    // Starts the application's quit sequence.
    using QuitRequester = std::function<void()>;
    // Whether a main-window command is active now (the menu greys it otherwise).
    using CommandActiveCheck = std::function<bool (int commandId)>;

    static constexpr int kMenuDelayMs = 45;

    // Without an active check every item is active.
    OrvaneTaskBarMenu (CommandRunner runCommand, QuitRequester requestQuit, CommandActiveCheck isActive = {});
    ~OrvaneTaskBarMenu() override;

    // Fills the menu anew: "Disable Browser" only while kLaunchInBrowser is on;
    // "Save" greyed while the window's Save is.
    void buildMenu();
    // A press on the icon rebuilds the menu and shows it after a short pause
    // (a second press meanwhile restarts the pause: one menu opens).
    void pressed();
    // The menu's answer: the chosen item's id, 0 when it was dismissed.
    void menuInvocationCallback (int chosenItemId);
    void performMenuCommand (int commandId);

    const juce::PopupMenu& getMenu() const noexcept { return m_menu; }
    // Tests: shows the menu through this instead of on screen.
    void setMenuShower (std::function<void (const juce::PopupMenu&)> shower) { m_showMenu = std::move (shower); }

private:
    void timerCallback() override;

    juce::PopupMenu m_menu;
    CommandRunner m_runCommand;
    QuitRequester m_requestQuit;
    CommandActiveCheck m_isActive;
    std::function<void (const juce::PopupMenu&)> m_showMenu;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OrvaneTaskBarMenu)
};

// Message thread only.
class OrvaneTaskBarComponent : public juce::SystemTrayIconComponent
{
public:
    OrvaneTaskBarComponent (const juce::String& tooltip, OrvaneTaskBarMenu::CommandRunner runCommand,
                            OrvaneTaskBarMenu::QuitRequester requestQuit, OrvaneTaskBarMenu::CommandActiveCheck isActive = {});

    void mouseDown (const juce::MouseEvent&) override { m_menu.pressed(); }
    void mouseUp (const juce::MouseEvent&) override {}

    OrvaneTaskBarMenu& getMenu() noexcept { return m_menu; }

private:
    static juce::Image createIconImage();

    OrvaneTaskBarMenu m_menu;
};
