// A fixture for the library's routes as a client meets them: the real server
// and coordinator on loopback, a library on a running chain, and the fake
// Tidal and Qobuz services the settings name, with the stored accounts.
#pragma once

#include "tests/remote/CoordinatorHttpSupport.h"
#include "tests/services/qobuz/QobuzTestSupport.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistManager.h"
#include "remote/coordinator/LibraryRoutes.h"
#include "tests/support/FakeTidalServer.h"

namespace CoordinatorTest
{
class ServiceFakesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        resetQobuzClient();
        // Each test signs in afresh to services of its own, with a new library:
        // the favourites an earlier test learned are not this library's.
        LibraryRoutes::forgetLearnedFavourites (false);
        LibraryRoutes::forgetLearnedFavourites (true);
        ASSERT_TRUE (tidal.start());
        ASSERT_TRUE (qobuz.start());
        tidal.pointSettingsHere();
        qobuz.pointSettingsHere();

        library.initialise();
        http = std::make_unique<HttpChain>();
        (*http)->useLibrary (library);
        (*http)->manager->listenToLibrary();
    }

    void TearDown() override
    {
        http.reset();
        resetQobuzClient();
        qobuz.stop();
        tidal.stop();
        auto* settings = CAppSettings::getInstance();
        settings->setTidalUserName ({});
        settings->setTidalPassword ({});
        TestEnvironment::resetUserFiles();
    }

    FakeTidalServer tidal;
    FakeQobuzServer qobuz;
    OFPPlaylistManager library;
    std::unique_ptr<HttpChain> http;
};
} // namespace CoordinatorTest
