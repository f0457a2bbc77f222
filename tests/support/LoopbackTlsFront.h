// HTTPS for tests: a TLS front on 127.0.0.1 that ends TLS and passes each
// connection's bytes to a plain LoopbackHttpServer, so that every answer that
// server can give (redirects, slow or endless bodies) also comes over HTTPS.
// Its certificate, made at start for 127.0.0.1, is its own issuer and is written
// to a file that a client under test is told to trust.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackTlsFront
{
public:
    explicit LoopbackTlsFront (int plainPort);
    ~LoopbackTlsFront();

    // Makes the certificate, binds an ephemeral port and starts; false on failure.
    bool start();
    void stop();

    int getPort() const noexcept { return port; }
    juce::String getBaseUrl() const;   // "https://127.0.0.1:PORT"
    // The certificate in PEM form (also the authority that signed it).
    juce::File getCertificateFile() const { return certificateFile; }
    // Connections being relayed: a connection counts until the front has closed both its sides.
    int getOpenConnections() const noexcept { return openConnections.load(); }

private:
    void acceptLoop();
    void relay (int client);

    const int plainPort;
    int listenSocket = -1;
    int port = 0;
    std::atomic<bool> running { false };
    std::atomic<int> openConnections { 0 };
    std::thread acceptThread;
    std::mutex workersLock;
    std::vector<std::thread> workers;
    void* context = nullptr;   // SSL_CTX
    juce::File certificateFile;
};
