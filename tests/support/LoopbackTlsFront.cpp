// The TLS front: OpenSSL on plain POSIX sockets. Each connection is relayed in
// both directions until either side closes; every wait is bounded.
#include "tests/support/LoopbackTlsFront.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Compared with a count that grows by 100 for each empty 100 ms poll, so a relay gives up after
// 150 empty polls in a row; traffic from either side starts the count again.
constexpr int kIdleLimitMs = 15000;

// A key and a certificate for 127.0.0.1 that signs itself and may act as its
// own authority; the certificate is written to `file`.
bool makeCertificate (SSL_CTX* context, const juce::File& file)
{
    EVP_PKEY* key = EVP_RSA_gen (2048);
    X509* certificate = X509_new();

    if (key == nullptr || certificate == nullptr)
        return false;

    // Versions count from zero, so 2 means X.509 v3, the version that may carry the extensions
    // added below.
    X509_set_version (certificate, 2);
    // Issuer and serial together identify a certificate. The issuer name is the same in every run,
    // so the serial is drawn at random, below 2^30.
    ASN1_INTEGER_set (X509_get_serialNumber (certificate), (long) juce::Random::getSystemRandom().nextInt (1 << 30));
    // Starts a minute in the past, so that a client whose check rounds the time or runs at once
    // does not find the certificate not yet valid.
    X509_gmtime_adj (X509_getm_notBefore (certificate), -60);
    X509_gmtime_adj (X509_getm_notAfter (certificate), 24 * 3600);
    X509_set_pubkey (certificate, key);
    auto* name = X509_get_subject_name (certificate);
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> ("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name (certificate, name);

    X509V3_CTX extensionContext;
    X509V3_set_ctx_nodb (&extensionContext);
    // The certificate stands as both issuer and subject, since it signs itself. The context has to
    // be filled before the extensions are built from it.
    X509V3_set_ctx (&extensionContext, certificate, certificate, nullptr, nullptr, 0);

    // Clients match an IP address against the subject alternative name, so the CN alone would not
    // do. CA:TRUE and keyCertSign let the same certificate serve as the authority that a client
    // trusts.
    for (const auto& [nid, value] : { std::pair { NID_subject_alt_name, "IP:127.0.0.1" },
                                      std::pair { NID_basic_constraints, "critical,CA:TRUE" },
                                      std::pair { NID_key_usage, "critical,digitalSignature,keyCertSign,keyEncipherment" } })
        if (auto* extension = X509V3_EXT_conf_nid (nullptr, &extensionContext, nid, value))
        {
            // X509_add_ext stores a copy, so this one is still ours to free.
            X509_add_ext (certificate, extension, -1);
            X509_EXTENSION_free (extension);
        }

    // Signing comes after every field and extension, because the signature covers them all.
    // X509_sign returns the signature's size, hence the test for more than 0. The context takes
    // its own references, so both objects can be freed below.
    bool made = X509_sign (certificate, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate (context, certificate) == 1
             && SSL_CTX_use_PrivateKey (context, key) == 1;

    if (made)
    {
        BIO* out = BIO_new (BIO_s_mem());
        PEM_write_bio_X509 (out, certificate);
        char* data = nullptr;
        // Points into the BIO's own memory, so the file must be written before BIO_free.
        const auto size = BIO_get_mem_data (out, &data);
        made = file.replaceWithData (data, (size_t) size);
        BIO_free (out);
    }

    X509_free (certificate);
    EVP_PKEY_free (key);
    return made;
}

int connectTo (int port)
{
    const int socket = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (socket >= 0 && ::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        return socket;

    if (socket >= 0)
        ::close (socket);

    return -1;
}
} // namespace

LoopbackTlsFront::LoopbackTlsFront (int plainPortToUse) : plainPort (plainPortToUse) {}

LoopbackTlsFront::~LoopbackTlsFront()
{
    // The relays make their SSL objects from the context, so they have to be joined before it is
    // freed.
    stop();

    if (context != nullptr)
        SSL_CTX_free (static_cast<SSL_CTX*> (context));

    certificateFile.deleteFile();
}

juce::String LoopbackTlsFront::getBaseUrl() const
{
    return "https://127.0.0.1:" + juce::String (port);
}

bool LoopbackTlsFront::start()
{
    auto* ssl = SSL_CTX_new (TLS_server_method());
    // Stored before anything can fail, so that the destructor frees it after a failed start too.
    context = ssl;
    certificateFile = juce::File::createTempFile (".pem");

    if (ssl == nullptr || ! makeCertificate (ssl, certificateFile))
        return false;

    listenSocket = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    // The address has port 0, so the kernel picks a free port at bind, and getsockname writes the
    // chosen one back into `address`.
    if (listenSocket < 0 || ::bind (listenSocket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenSocket, 16) != 0 || ::getsockname (listenSocket, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return false;

    port = ntohs (address.sin_port);
    // Must be set before the thread starts: acceptLoop would otherwise see false and end at once.
    running = true;
    acceptThread = std::thread ([this] { acceptLoop(); });
    return true;
}

void LoopbackTlsFront::stop()
{
    // Only the first call after a successful start gets past this, so the destructor may call stop
    // again after a test has.
    if (! running.exchange (false))
        return;

    ::shutdown (listenSocket, SHUT_RDWR);
    ::close (listenSocket);
    // Joined before the workers are collected: once the accept loop has ended, no new worker can
    // be added behind the swap.
    acceptThread.join();

    std::vector<std::thread> finishing;
    {
        const std::lock_guard<std::mutex> lock (workersLock);
        finishing.swap (workers);
    }

    for (auto& worker : finishing)
        worker.join();
}

void LoopbackTlsFront::acceptLoop()
{
    while (running.load())
    {
        pollfd listening { listenSocket, POLLIN, 0 };

        // The short timeout makes the loop look at `running` about ten times a second, even when
        // no client comes.
        if (::poll (&listening, 1, 100) <= 0)
            continue;

        const int client = ::accept (listenSocket, nullptr, nullptr);

        if (client < 0)
            continue;

        const std::lock_guard<std::mutex> lock (workersLock);
        // Counted before the thread exists: a relay that ended at once could otherwise take the
        // count below zero, and a test could miss a connection already accepted.
        ++openConnections;
        workers.emplace_back ([this, client] {
            relay (client);
            --openConnections;
        });
    }
}

void LoopbackTlsFront::relay (int client)
{
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that hangs up
    // while its answer is still being relayed would end the whole test program
    // with SIGPIPE. Blocked on this thread, the write fails with EPIPE instead
    // (and the pending signal goes with the thread).
    sigset_t brokenPipe;
    sigemptyset (&brokenPipe);
    sigaddset (&brokenPipe, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &brokenPipe, nullptr);

    SSL* ssl = SSL_new (static_cast<SSL_CTX*> (context));
    SSL_set_fd (ssl, client);
    // The plain server is contacted only after the TLS handshake has succeeded. A failed handshake
    // or a refused connection gives -1, which skips the loop and goes straight to the clean-up.
    const int plain = SSL_accept (ssl) == 1 ? connectTo (plainPort) : -1;
    char buffer[16384];
    int idleMs = 0;

    while (plain >= 0 && running.load() && idleMs < kIdleLimitMs)
    {
        // Bytes OpenSSL already holds count as readable.
        pollfd sides[2] = { { client, POLLIN, 0 }, { plain, POLLIN, 0 } };
        // poll sees only the socket, not decrypted bytes that a previous SSL_read left behind;
        // waiting for it could stall on data already here. In such a round poll is not called,
        // `revents` stays 0 and the plain side waits for the next round.
        const int ready = SSL_pending (ssl) > 0 ? 1 : ::poll (sides, 2, 100);

        if (ready <= 0)
        {
            idleMs += 100;
            continue;
        }

        idleMs = 0;

        if (SSL_pending (ssl) > 0 || (sides[0].revents & (POLLIN | POLLHUP)) != 0)
        {
            const int got = SSL_read (ssl, buffer, sizeof (buffer));

            // A partial send counts as a failure and ends the relay, so no bytes are dropped in
            // the middle of a stream that goes on.
            if (got <= 0 || ::send (plain, buffer, (size_t) got, MSG_NOSIGNAL) != got)
                break;
        }

        if ((sides[1].revents & (POLLIN | POLLHUP)) != 0)
        {
            // A result of 0 means the plain server has closed. All it sent has been passed on by
            // then, so ending the relay here gives the client the end of a body that has no
            // length.
            const auto got = ::recv (plain, buffer, sizeof (buffer), 0);

            if (got <= 0 || SSL_write (ssl, buffer, (int) got) != (int) got)
                break;
        }
    }

    // Sends the close_notify alert if the session still stands, so it has to come before the
    // socket is closed. SSL_free leaves the socket open, because SSL_set_fd does not hand over its
    // ownership.
    SSL_shutdown (ssl);
    SSL_free (ssl);
    ::close (client);

    if (plain >= 0)
        ::close (plain);
}
