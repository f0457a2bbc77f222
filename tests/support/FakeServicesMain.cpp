// Runs every fake web service on its fixed loopback port and points the
// settings of the current HOME at them, so that the player started with that
// HOME (scripts/fake-services) talks to the fakes as it would to the services.
#include "app/CAppSettings.h"
#include "tests/support/FakeTidalServer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
std::atomic<bool> g_quit { false };

// A 30-second stereo FLAC of a slow chord, the audio every fake stream serves.
juce::File writeStreamFile (const juce::File& folder)
{
    const auto file = folder.getChildFile ("fake-stream.flac");
    const double rate = 44100.0;
    const int frames = (int) (rate * 30.0);
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::FlacAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 5));

    if (writer == nullptr)
        return {};

    juce::AudioBuffer<float> block (2, 4096);

    for (int start = 0; start < frames; start += block.getNumSamples())
    {
        const int n = juce::jmin (block.getNumSamples(), frames - start);

        for (int i = 0; i < n; ++i)
        {
            const double t = (start + i) / rate;
            const double fade = juce::jmin (1.0, t, 30.0 - t);
            const auto v = (float) (0.15 * fade * (std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                                                   + std::sin (juce::MathConstants<double>::twoPi * 277.18 * t)
                                                   + std::sin (juce::MathConstants<double>::twoPi * 329.63 * t)));
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }

        writer->writeFromAudioSampleBuffer (block, 0, n);
    }

    return file;
}

// One fake service: its port, how it starts, which settings point at it and
// how a user signs in to it. Each service adds one entry to the list below.
struct FakeService
{
    const char* name;
    int port;
    std::function<bool (int port, const juce::File& dataFolder)> start;
    std::function<void (CAppSettings& settings, const juce::String& baseUrl)> pointSettings;
    const char* signIn;
};

std::vector<FakeService> makeServices()
{
    static FakeTidalServer tidal;

    return {
        { "Tidal", 35801,
          [] (int port, const juce::File& data)
          {
              tidal.setStreamFile (writeStreamFile (data));
              return tidal.start (port);
          },
          [] (CAppSettings& settings, const juce::String& base)
          {
              settings.setTidalApiBaseUrl (base + "/v1");
              settings.setTidalImageBaseUrl (base + "/images");
              settings.setTidalImageScalingBaseUrl (base);
              settings.setTidalCollageBaseUrl (base);
              settings.setTidalToken ("fake-token-0001");
              settings.setFeatureTidalEnabled (true);
          },
          "user \"listener@example.com\", password \"secret\"" },
    };
}
} // namespace

int main (int argc, char** argv)
{
    juce::ignoreUnused (argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    std::signal (SIGINT, [] (int) { g_quit = true; });
    std::signal (SIGTERM, [] (int) { g_quit = true; });

    const auto data = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-fake-services");
    data.createDirectory();
    auto* settings = CAppSettings::getInstance();
    bool allStarted = true;

    for (auto& service : makeServices())
    {
        const auto base = "http://127.0.0.1:" + juce::String (service.port);

        if (! service.start (service.port, data))
        {
            std::cerr << "fake-services: " << service.name << " could not listen on port " << service.port << std::endl;
            allStarted = false;
            continue;
        }

        service.pointSettings (*settings, base);
        std::cout << "fake-services: " << service.name << " at " << base << "; sign in with " << service.signIn << std::endl;
    }

    settings->save();
    std::cout << "fake-services: settings written to " << juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName()
              << std::endl;
    std::cout << "fake-services: ready" << std::endl;

    while (! g_quit)
        juce::Thread::sleep (100);

    CAppSettings::deleteInstance();
    return allStarted ? 0 : 1;
}
