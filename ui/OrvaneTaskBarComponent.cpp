// The tray icon's image and menu.
#include "ui/OrvaneTaskBarComponent.h"

namespace
{
enum MenuItem
{
    kQuitItem = 1
};
} // namespace

OrvaneTaskBarComponent::OrvaneTaskBarComponent()
{
    setIconTooltip ("Orvane Vell");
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

void OrvaneTaskBarComponent::mouseDown (const juce::MouseEvent&)
{
    juce::PopupMenu menu;
    menu.addItem (kQuitItem, "Quit");

    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [] (int result)
                        {
                            if (result == kQuitItem)
                                if (auto* app = juce::JUCEApplicationBase::getInstance())
                                    app->systemRequestedQuit();
                        });
}
