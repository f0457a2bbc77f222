// The default-browser layer opens only web and file addresses.
#include "platform/Browser.h"

#include <gtest/gtest.h>

namespace
{
// The handler stands in for the real browser, so nothing is launched and each address that gets
// past the check is recorded.
TEST (BrowserTest, OnlyWebAndFileAddressesAreOpened)
{
    juce::StringArray seen;
    Browser::setHandler ([&seen] (const juce::URL& url)
                         {
                             seen.add (url.toString (true));
                             return true;
                         });

    struct Case
    {
        const char* address;
        bool opened;
    };

    for (const auto& c : { Case { "https://www.example.com/o4v/#setup", true }, Case { "http://127.0.0.1:35699/", true },
                           Case { "file:///opt/orvane/bin/index.html", true }, Case { "javascript:alert(1)", false },
                           Case { "smb://server/share", false }, Case { "/etc/passwd", false } })
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (Browser::openInDefaultBrowser (juce::URL (c.address)), c.opened);
    }

    // Three of the six rows are openable. A refused address must never reach the handler, so a
    // fourth entry would fail here even if the call had returned false.
    EXPECT_EQ (seen.size(), 3);
    // The handler holds a reference to the local list, so it is removed before that list goes
    // away.
    Browser::setHandler (nullptr);
}
} // namespace
