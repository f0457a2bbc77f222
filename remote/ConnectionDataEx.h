// One remote session of the REST server: a phone remote known by its pairing
// code, with its token and authorization state.
#pragma once

// Threads: fields are read and written under the server's session mutex; a
// listener receives the record during one call and copies what it keeps.
struct ConnectionDataEx
{
    static constexpr int kTextSize = 40;          // 39 bytes of UTF-8 and the NUL
    static constexpr int kInitialCapabilities = 11777;

    int code = 0;
    char name[kTextSize] {};                      // the remote's own name
    bool authorized = false;
    bool disconnected = false;
    int version = 0;
    char product[kTextSize] {};                   // name given when authorized
    char token[kTextSize] {};                     // 36 lowercase characters
    int capabilities = 0;
};
