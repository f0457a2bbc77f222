// Error code returned by value from the engine, the model and the services.
#pragma once

// Codes: 0 success, 3 unreadable parameter-set XML, 4 index out of range or null
// argument, 6 no output device. Codes of callees pass through unchanged.
class CKavelError
{
public:
    enum Code
    {
        kSuccess = 0,
        kBadParamXml = 3,
        kIndexOutOfRange = 4,
        kNoDevice = 6
    };

    CKavelError() = default;
    explicit CKavelError (int /*ignored*/) {}
    CKavelError (const CKavelError&) = default;
    CKavelError& operator= (const CKavelError&) = default;
    virtual ~CKavelError() = default;

    bool setCode (int newCode)
    {
        code = newCode;
        return true;
    }

    bool ok() const noexcept { return code == kSuccess; }

    int code = kSuccess;
};
