// A fake Tidal service for each test, with the settings a user would change
// pointed at it and the fake's account stored as the user's.
#pragma once

#include "app/CAppSettings.h"
#include "tests/support/FakeTidalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

class TidalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (fake.start());
        fake.pointSettingsHere();
        auto* settings = CAppSettings::getInstance();
        settings->setTidalToken ("test-token-0001");
        settings->setHighestStreamQualityLevel ("LOSSLESS");
        settings->setStreamQualityLevel ("LOSSLESS");
    }

    void TearDown() override
    {
        fake.stop();
        auto* settings = CAppSettings::getInstance();
        settings->setTidalUserName ({});
        settings->setTidalPassword ({});
    }

    // Requests to `path` (no query), in order.
    std::vector<LoopbackHttpServer::Request> sent (const juce::String& path) const { return fake.requestsTo (path); }

    FakeTidalServer fake;
};
