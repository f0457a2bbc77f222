// Static pages: the web root's index.html for "/", its files with content types
// by extension, paths that leave the web root refused, and files elsewhere only
// when the library owns them.
#include "tests/support/RestTestServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// Creates or overwrites one fixture file. Neither result is checked, so a write that fails shows
// up only later, as a reply that does not match.
void writeFile (const juce::File& file, const juce::String& text)
{
    // Needed for nested names such as "pages/app.js": writing the text does not create missing
    // folders. A folder that already exists is no error.
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
}
} // namespace

// Writes a small web root, then asks for each path and compares status, body and type. A path
// ending in "/" has to yield the index.html of that folder, so "/pages/" gives the text of
// pages/index.html.
TEST (StaticPages, WebRootFilesAreServedWithTheirContentTypes)
{
    RestTestServer rest;
    const auto root = rest.webRoot();
    writeFile (root.getChildFile ("index.html"), "<html>player</html>");
    writeFile (root.getChildFile ("pages/index.html"), "<html>shows</html>");
    writeFile (root.getChildFile ("pages/app.js"), "let a;");
    writeFile (root.getChildFile ("css/site.css"), "body{}");
    writeFile (root.getChildFile ("img/logo.PNG"), "png");
    writeFile (root.getChildFile ("img/icon.svg"), "<svg/>");
    // The only dot is in the folder name. Taking everything after the last dot of the whole path
    // would give "x1/page" as the extension; the file itself has none and is expected as
    // text/html.
    writeFile (root.getChildFile ("dir.x1/page"), "page");

    struct Case
    {
        const char* path;
        const char* body;
        const char* type;
    };
    const Case cases[] = {
        { "/", "<html>player</html>", "text/html" },
        { "/pages/", "<html>shows</html>", "text/html" },
        { "/pages/app.js", "let a;", "application/javascript" },
        { "/css/site.css", "body{}", "text/css" },
        { "/img/logo.PNG", "png", "text/html" },   // extensions are compared as written
        { "/img/icon.svg", "<svg/>", "image/svg+xml" },
        { "/dir.x1/page", "page", "text/html" },
    };
    for (const auto& c : cases)
    {
        const auto reply = rest.get (c.path);
        EXPECT_EQ (reply.status, 200) << c.path;
        EXPECT_EQ (reply.body, c.body) << c.path;
        EXPECT_EQ (reply.header ("Content-Type"), c.type) << c.path;
    }

    // No file of that name: the routes decide.
    EXPECT_EQ (rest.get ("/status?x").status, 304);
    // Written while the server is running: the same name that reached a route a moment ago now
    // yields the file, so files go before routes and are looked up at request time.
    writeFile (root.getChildFile ("status"), "a file");
    EXPECT_EQ (rest.get ("/status").body, "a file");
}

TEST (StaticPages, PathsThatLeaveTheWebRootAreRefused)
{
    RestTestServer rest;
    writeFile (rest.webRoot().getChildFile ("index.html"), "x");
    // Lies beside the web root and really exists, so the 403 below is a refusal and not the result
    // of a missing file.
    writeFile (rest.webRoot().getSiblingFile ("secret.txt"), "secret");

    // The same climb in plain, escaped and upper-case escaped dots, and with escaped slashes.
    // "/pages/%2E%2E/%2E%2E/secret.txt" decodes to "/pages/../../secret.txt": the first ".."
    // returns to the root, the second leaves it.
    const char* const paths[] = { "/../secret.txt", "/%2e%2e/secret.txt", "/pages/%2E%2E/%2E%2E/secret.txt", "/a/..%2f..%2fsecret.txt" };
    for (const auto* path : paths)
    {
        // Sent as raw text so that the dots and escapes reach the server exactly as listed, with
        // no client tidying the path first.
        const auto raw = rest.sendRaw (std::string ("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ (RestTestServer::statusLineOf (raw), "HTTP/1.1 403 Forbidden") << path;
        EXPECT_EQ (raw.find ("secret\""), std::string::npos);
    }
}

TEST (StaticPages, FilesOutsideTheWebRootNeedTheLibrarysConsent)
{
    RestTestServer rest;
    const auto cover = TestEnvironment::home().getChildFile ("Music/Album/cover.jpg");
    writeFile (cover, "jpeg bytes");
    const auto path = cover.getFullPathName().toStdString();

    // The request path is the file's absolute path. Until a rule is set below, the coordinator
    // does not consent, and it must have been asked exactly once, with that path unchanged.
    auto reply = rest.get (path);
    EXPECT_EQ (reply.status, 403);
    ASSERT_EQ (rest.coordinator().callsOf ("isFileServable").size(), 1u);
    EXPECT_EQ (rest.coordinator().callsOf ("isFileServable")[0].args[0], path);

    rest.coordinator().setFileServable ([&] (const std::string& asked) { return asked == path; });
    reply = rest.get (path);
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "jpeg bytes");
    EXPECT_EQ (reply.header ("Content-Type"), "image/jpeg");

    // A library file that would be taken for a page (no extension, as the artwork
    // store names its pictures, or ".html") is sent as plain data.
    for (const auto* name : { "Artwork/5d41402abc4b2a76", "Music/Album/booklet.html" })
    {
        const auto other = TestEnvironment::home().getChildFile (name);
        // Script content shows what is at stake: sent as text/html it would run with the rights of
        // the player's own pages. Under the web root a file without extension does get text/html.
        writeFile (other, "<script>alert(1)</script>");
        const auto otherPath = other.getFullPathName().toStdString();
        rest.coordinator().setFileServable ([&] (const std::string& asked) { return asked == path || asked == otherPath; });
        reply = rest.get (otherPath);
        EXPECT_EQ (reply.status, 200) << name;
        EXPECT_EQ (reply.header ("Content-Type"), "application/octet-stream") << name;
    }

    // Other machines need an authorized session for it.
    rest.server().setPeerAddressForTests ("10.0.0.9");
    // The library still consents to this path, so the 401 comes from the peer address alone.
    EXPECT_EQ (rest.get (path).status, 401);
    writeFile (rest.webRoot().getChildFile ("index.html"), "public");
    EXPECT_EQ (rest.get ("/").status, 200);   // the pages themselves are public
}

TEST (StaticPages, OtherSitesCanNeitherReadNorEmbedThePagesOrTheLibrarysFiles)
{
    RestTestServer rest;
    writeFile (rest.webRoot().getChildFile ("index.html"), "<html>player</html>");
    writeFile (rest.webRoot().getChildFile ("css/app.css"), "body{}");
    const auto cover = TestEnvironment::home().getChildFile ("Music/Album/cover.jpg");
    writeFile (cover, "jpeg bytes");
    const auto coverPath = cover.getFullPathName().toStdString();
    // Consent is given up front, so a 403 for the cover can only come from the request's headers;
    // the last row of the table gets it with 200.
    rest.coordinator().setFileServable ([&] (const std::string& asked) { return asked == coverPath; });

    using Headers = std::map<std::string, std::string>;
    const auto own = "http://127.0.0.1:" + std::to_string (rest.port());
    const Headers foreignFetch { { "Origin", "http://evil.example" }, { "Sec-Fetch-Site", "cross-site" }, { "Sec-Fetch-Mode", "cors" } };
    // Carries no Origin, as is usual for an embedded picture, so the refusal has to rest on the
    // Sec-Fetch headers.
    const Headers foreignImage { { "Sec-Fetch-Site", "cross-site" }, { "Sec-Fetch-Mode", "no-cors" }, { "Sec-Fetch-Dest", "image" } };
    // A site does not include the port, so a page on another port of this machine counts as
    // "same-site". Only "same-origin" tells the player's own pages apart.
    const Headers otherLocalPort { { "Sec-Fetch-Site", "same-site" }, { "Sec-Fetch-Mode", "no-cors" }, { "Sec-Fetch-Dest", "style" } };
    const Headers foreignFrame { { "Sec-Fetch-Site", "cross-site" }, { "Sec-Fetch-Mode", "navigate" }, { "Sec-Fetch-Dest", "iframe" } };
    // Differs from the foreign frame only in Sec-Fetch-Dest: "document" is a top-level window and
    // is allowed, "iframe" is not.
    const Headers linkFromElsewhere { { "Sec-Fetch-Site", "cross-site" }, { "Sec-Fetch-Mode", "navigate" }, { "Sec-Fetch-Dest", "document" } };
    const Headers ownPage { { "Origin", own }, { "Sec-Fetch-Site", "same-origin" } };
    // To a browser, a foreign name that resolves to this machine is the page's own origin, so no
    // cross-site header would give it away. The port is right here; only the host name differs.
    const Headers rebound { { "Host", "evil.example:" + std::to_string (rest.port()) } };

    struct Case
    {
        std::string path;
        const Headers* headers;
        int status;
        const char* what;
    };
    const Case cases[] = {
        { "/", &foreignFetch, 403, "a foreign page's fetch of the page" },
        { "/css/app.css", &foreignFetch, 403, "a foreign page's fetch of a style sheet" },
        { "/css/app.css", &otherLocalPort, 403, "a style sheet from another local port" },
        { coverPath, &foreignImage, 403, "a library picture in a foreign page" },
        { coverPath, &foreignFetch, 403, "a library picture fetched by a foreign page" },
        { "/", &foreignFrame, 403, "the page in a foreign frame" },
        { "/", &rebound, 403, "a rebound host name" },
        { "/css/app.css", &rebound, 403, "a style sheet under a rebound host name" },
        { "/", &linkFromElsewhere, 200, "the page opened as a window from a link or the copy on disk" },
        { "/", &ownPage, 200, "the player's own page" },
        { "/css/app.css", &ownPage, 200, "the player's own style sheet" },
        { coverPath, &ownPage, 200, "a library picture in the player's own page" },
    };
    for (const auto& c : cases)
    {
        const auto reply = rest.get (c.path, *c.headers);
        EXPECT_EQ (reply.status, c.status) << c.what;
        if (c.status == 403)
        {
            // A refusal must not carry any of the content it withholds.
            EXPECT_EQ (reply.body, "") << c.what;
        }
        // Checked for the allowed replies too, since "*" would let any site's script read them.
        EXPECT_NE (reply.header ("Access-Control-Allow-Origin"), "*") << c.what;
    }
}
