// A fake Qobuz service that the settings point at, and a client with no login,
// for each test.
#pragma once

#include "app/CAppSettings.h"
#include "services/qobuz/QobuzClient.h"
#include "services/qobuz/QobuzRequest.h"
#include "tests/support/FakeQobuzServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

// Forgets the client's credentials, login and token.
inline void resetQobuzClient()
{
    auto& client = QobuzClient::instance();
    client.setCredentials (nullptr, {}, {});
    client.forgetLogin (client.storedLogin().token);
    setQobuzAuthToken ({});
    setQobuzClock (nullptr);
}

class QobuzServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        resetQobuzClient();
        ASSERT_TRUE (fake.start());
        fake.pointSettingsHere();
    }

    void TearDown() override
    {
        resetQobuzClient();
        fake.stop();
    }

    // The automatic login on, with the account the settings hold.
    void signIn()
    {
        qobuzSetCredentials (this, FakeQobuzServer::kUserName, FakeQobuzServer::kPassword);
    }

    FakeQobuzServer fake;
};
