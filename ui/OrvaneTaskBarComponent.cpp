// The tray icon's image and menu.
#include "ui/OrvaneTaskBarComponent.h"

#include "app/CAppSettings.h"

namespace
{
// The menu's items are the main window's commands of the same ids.
constexpr int kPlayPause = 0x50001;
constexpr int kNextTrack = 0x50003;
constexpr int kPreviousTrack = 0x50004;
constexpr int kDeviceSettings = 0x30000;
constexpr int kPairing = 0x30007;
constexpr int kDisableBrowser = 0x40003;
constexpr int kSave = 0x40006;
constexpr int kQuit = 0x40007;
} // namespace

OrvaneTaskBarComponent::OrvaneTaskBarComponent (const juce::String& tooltip, OrvaneTaskBarMenu::CommandRunner runCommand,
                                                OrvaneTaskBarMenu::QuitRequester requestQuit,
                                                OrvaneTaskBarMenu::CommandActiveCheck isActive)
    : m_menu (std::move (runCommand), std::move (requestQuit), std::move (isActive))
{
    setIconTooltip (tooltip);
    setIconImage (createIconImage(), createIconImage());
}

juce::Image OrvaneTaskBarComponent::createIconImage()
{
    juce::Image image (juce::Image::ARGB, 32, 32, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff0b6986));
    g.fillEllipse (2.0f, 2.0f, 28.0f, 28.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText ("O", image.getBounds(), juce::Justification::centred);
    return image;
}

OrvaneTaskBarMenu::OrvaneTaskBarMenu (CommandRunner runCommand, QuitRequester requestQuit, CommandActiveCheck isActive)
    : m_runCommand (std::move (runCommand)), m_requestQuit (std::move (requestQuit)), m_isActive (std::move (isActive))
{
    // Comes after the callbacks are stored, since buildMenu asks m_isActive; getMenu thus has
    // items before the first press.
    buildMenu();
}

OrvaneTaskBarMenu::~OrvaneTaskBarMenu()
{
    stopTimer();
}

void OrvaneTaskBarMenu::buildMenu()
{
    // Each press fills the same menu object, so the old items must go or they would appear twice.
    m_menu.clear();
    m_menu.addItem (kPlayPause, "Play/Pause");
    m_menu.addItem (kNextTrack, "Next Track");
    m_menu.addItem (kPreviousTrack, "Previous Track");
    m_menu.addSeparator();
    m_menu.addItem (kDeviceSettings, "Device Settings");
    m_menu.addItem (kPairing, "Pairing");
    m_menu.addSeparator();

    if (CAppSettings::getInstance()->getLaunchInBrowser())
        m_menu.addItem (kDisableBrowser, "Disable Browser");

    // As Window > Save: active only while the library has changes to save.
    m_menu.addItem (kSave, "Save", ! m_isActive || m_isActive (kSave));
    m_menu.addItem (kQuit, "Quit");
}

void OrvaneTaskBarMenu::pressed()
{
    buildMenu();
    // Presses at 0 and 30 ms open the menu at 75 ms, because startTimer begins the count again.
    startTimer (kMenuDelayMs);
}

void OrvaneTaskBarMenu::timerCallback()
{
    // A juce::Timer repeats until stopped; without this the menu would open again every 45 ms.
    stopTimer();

    // A shower that is set takes the place of the on-screen menu and returns no choice, so
    // menuInvocationCallback is not reached from here.
    if (m_showMenu)
    {
        m_showMenu (m_menu);
        return;
    }

    // showMenuAsync returns at once and the answer comes later, when this object may be gone; the
    // weak reference then yields null and the choice is dropped.
    juce::WeakReference<OrvaneTaskBarMenu> self (this);
    m_menu.showMenuAsync (juce::PopupMenu::Options(), [self] (int result) {
        if (auto* menu = self.get())
            menu->menuInvocationCallback (result);
    });
}

void OrvaneTaskBarMenu::menuInvocationCallback (int chosenItemId)
{
    // Item ids double as command ids, so a choice such as 0x50003 goes to m_runCommand unchanged;
    // only quit has a callback of its own.
    switch (chosenItemId)
    {
        case kDeviceSettings:
        case kPairing:
        case kDisableBrowser:
        case kSave:
        case kPlayPause:
        case kNextTrack:
        case kPreviousTrack:
            performMenuCommand (chosenItemId);
            break;

        case kQuit:
            if (m_requestQuit)
                m_requestQuit();
            break;

        // A dismissed menu answers 0, which lands here and does nothing.
        default:
            break;
    }
}

void OrvaneTaskBarMenu::performMenuCommand (int commandId)
{
    // Calling an empty std::function throws, so a menu built without a runner ignores the choice.
    if (m_runCommand)
        m_runCommand (commandId);
}
