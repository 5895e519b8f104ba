#pragma once

#include "vnic/vnicbytes.h"
#include "zqmemory.h"
#include "zqstring.h"

#include <cstdint>

// The forms that carry one request to the app-token store and its answer
// back. Each lives on the stack of the front function or of the store for one
// request; which fields a request reads and sets belongs to the store. Fields
// that carry a token, a salt or key material are overwritten with 0xFF when
// the form goes.
namespace Ombrix {
namespace VNIC {

inline void WipeBytes(ByteVector& bytes)
{
    zqsrv::SecureFill(bytes.data(), bytes.size());
}

class TPMResponseForm
{
public:
    virtual ~TPMResponseForm() = default;
    // Each subclass's Reset also empties its own fields (nothing calls them).
    void Reset()
    {
        hostAppId.Clear();
        status = -1;
    }

    zqsrv::String hostAppId;
    int32_t status = -1;
};

class RemoveAppTokenRespForm : public TPMResponseForm
{
};

class SaveAppTokenRespForm : public TPMResponseForm
{
public:
    ~SaveAppTokenRespForm() override
    {
        WipeBytes(salt);
        WipeBytes(token);
    }

    ByteVector salt;
    ByteVector token;

    void Reset()
    {
        TPMResponseForm::Reset();
        salt.clear();
        token.clear();
    }
};

class RetrieveAppTokenRespForm : public TPMResponseForm
{
public:
    ~RetrieveAppTokenRespForm() override
    {
        WipeBytes(salt);
        WipeBytes(token);
    }

    ByteVector salt;
    bool found = false;
    ByteVector token;

    void Reset()
    {
        TPMResponseForm::Reset();
        salt.clear();
        found = false;
        token.clear();
    }
};

class SignResponseForm : public TPMResponseForm
{
public:
    ByteVector dataToSign;
    ByteVector signature;
    ByteVector base64Text;
    bool keyPresent = false;

    void Reset()
    {
        TPMResponseForm::Reset();
        dataToSign.clear();
        signature.clear();
        base64Text.clear();
        keyPresent = false;
    }
};

class EncryptDecryptResponseForm : public TPMResponseForm
{
public:
    ~EncryptDecryptResponseForm() override
    {
        WipeBytes(key);
        WipeBytes(salt);
        WipeBytes(input);
        WipeBytes(output);
    }

    ByteVector key;
    ByteVector unused; // no operation fills or reads it
    ByteVector salt;
    ByteVector iv;
    ByteVector input;
    bool encrypt = false; // false decrypts
    ByteVector output;

    void Reset()
    {
        TPMResponseForm::Reset();
        key.clear();
        unused.clear();
        salt.clear();
        iv.clear();
        input.clear();
        encrypt = false;
        output.clear();
    }
};

// Of a TPM-resident variant of the store that this build does not contain:
// nothing builds one.
class FetchBlobRespForm : public TPMResponseForm
{
public:
    static constexpr uint32_t kNullHandle = 0x40000007; // the TPM 2.0 null handle
    static constexpr size_t kRecordSize = 770;

    uint32_t tpmHandle = kNullHandle;
    ByteVector record = ByteVector(kRecordSize, 0);
    bool flag = false;

    // Only the flag: handle and record stay.
    void Reset()
    {
        TPMResponseForm::Reset();
        flag = false;
    }
};

} // namespace VNIC
} // namespace Ombrix
