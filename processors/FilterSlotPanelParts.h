// Pieces shared by the room-correction and headphone panels: how their gain
// boxes, name buttons, sliders and image buttons are set up, the selection
// colours, the parameter reads, and the file names shown for stored paths.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <initializer_list>

class CParamSet;
class TextBoxSlider;

// Message thread only.
namespace FilterSlotPanel
{
// The values every slot panel follows: Bypass, the four gains and "Preset".
inline constexpr std::array<int, 6> kFollowedParams { 0, 5, 6, 7, 8, 9 }; // kSlotParam* ids

// Colours of a selected and an unselected slot's caption.
inline constexpr juce::uint32 kSelectedColour = 0xff61b0e1;
inline constexpr juce::uint32 kUnselectedColour = 0xffaeaeae;

// Registers (or removes) `listener` on the followed values.
void follow (CParamSet& params, juce::Value::Listener* listener);
void stopFollowing (CParamSet& params, juce::Value::Listener* listener);

juce::var read (const CParamSet& params, int id);
void write (CParamSet& params, int id, const juce::var& value);
bool refersTo (const CParamSet& params, int id, const juce::Value& value);

// A gain box: default typeface 14, centred, not editable by click, light grey
// on clear, -20..6 dB shown with one decimal.
void setUpGainBox (TextBoxSlider& box);
// A slot's name button: clear background, grey "on" caption.
void setUpNameButton (juce::TextButton& button, juce::uint32 onButtonColour, juce::uint32 offTextColour);
// The gain slider: -20..6 dB in half steps, no text box, blue thumb.
void setUpGainSlider (juce::Slider& slider, const juce::String& tooltip);
// An image button that scales its pictures with kept proportions and toggles
// on click when asked; a null `over` shows the normal picture on hover.
void setUpImageButton (juce::ImageButton& button, const juce::Image& normal, const juce::Image* over, float overOpacity,
                       const juce::Image& down, bool togglesOnClick);

// Each slot's gain box takes its gain value's range (in half steps) and value.
void initGainBoxes (const CParamSet& params, const std::array<TextBoxSlider*, 4>& boxes);
// A move of the gain slider to `x`: the selected slot's box and gain take it
// (when "Preset" names a slot) and value 10 becomes 1.
void storeSliderGain (CParamSet& params, const std::array<TextBoxSlider*, 4>& boxes, double x);

// The selected slot's caption blue and the others grey; `boxes` may hold nulls.
void colourSelection (const std::array<juce::TextButton*, 4>& names, const std::array<TextBoxSlider*, 4>& boxes,
                      int selectedIndex);

// The part of a stored path after its last separator; the whole text when it has none.
juce::String fileNamePart (const juce::String& path);
// fileNamePart without its extension: cut before the last dot unless that dot
// opens the name.
juce::String fileNameWithoutExtension (const juce::String& path);
// Whether a stored name is an absolute path of an existing file (not a folder).
bool namesExistingFile (const juce::String& path);
} // namespace FilterSlotPanel
