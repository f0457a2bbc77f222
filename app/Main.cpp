// Program entry: the framework runs the application object.
#include "app/OrvaneForLyvoApplication.h"

START_JUCE_APPLICATION (OrvaneForLyvoApplication)
