#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The app-token file of a test's root, written and read with an implementation of
// its own (straight OpenSSL), so that the store's format and cipher are checked
// against an independent reading of them.
namespace nuvtest {

using Bytes = std::vector<uint8_t>;

class AppTokenFile
{
public:
    static constexpr const char* kHostAppId = "51e7a7c2-ad22-6a05-d5ee-c0fe7cf181b0";
    static constexpr const char* kHostAppName = "Integrated Nuvarro Tools";
    // A token as a controller hands them out, for the tests' accounts.
    static constexpr const char* kSeedToken = "0123456789abcdef0123456789abcdef";
    // The SMBIOS system UUID that systemUuid() writes, and its text as the cipher mixes it in.
    static const Bytes& uuidBytes();
    static std::string uuidText();
    // Shaped like the application secret (72 characters), and plainly fake.
    static constexpr const char* kSalt = "FAKETST_not-the-real-application-secret-test-value-0123456789abcdefghijk";

    // "/opt/nuv/vital/AppToken.dat" below the root.
    static std::string path();
    // The vital directory (0700) with an empty token file (0600).
    static void createEmpty();
    // An SMBIOS table with a system record of uuidBytes() (and the given virtual NIC, if any).
    static void writeSmbios(const std::string& vnicAddress = std::string(), int vnicPort = 0);

    // A record with this IV and key, the slots in order (an empty id leaves a slot free).
    static Bytes record(const std::vector<std::pair<std::string, std::string>>& slots, const std::string& salt = kSalt);
    static void writeRecord(const std::vector<std::pair<std::string, std::string>>& slots,
                            const std::string& salt = kSalt);
    static const Bytes& iv();
    static const Bytes& key();

    // The ids of the used slots of a record, in slot order.
    static std::vector<std::string> ids(const Bytes& record);
    // The decrypted token of the first slot holding the id ("" when none), for a record
    // of the file's own IV and key.
    static std::string token(const Bytes& record, const std::string& hostAppId, const std::string& salt = kSalt);
    static Bytes read();

    // AES-256-CFB128 under SHA-256(key, UUID text, salt), as the store's cipher.
    static Bytes cipher(const Bytes& key, const Bytes& iv, const std::string& salt, const Bytes& input, bool encrypt);
};

} // namespace nuvtest
