/*
 * Lays out a 770-byte token record and takes it apart again: a header from byte 0, the IV at
 * 30-45, the key at 46-77, ten slots at 78-757 and a trailer at 758-769. record() seals tokens
 * with the fixed iv() and key(), while token() opens them with the IV and key it finds in the
 * record. Both go through cipher(), which mixes in uuidText(), the text form of the UUID that
 * writeSmbios() puts into the SMBIOS table.
 */
#include "apptokenfile.h"

#include "nuvtest.h"
#include "smbiosfile.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace nuvtest {

namespace {

// Slot i starts at 78 + 68 * i, with 36 bytes of id and then 32 of sealed token. Slot 9 starts at
// 690 and ends at 758, where the trailer begins.
const size_t kSlots = 78;
const size_t kSlotSize = 68;

} // namespace

const Bytes& AppTokenFile::uuidBytes()
{
    static const Bytes uuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    return uuid;
}

// SMBIOS stores the first three groups little-endian, so 00 11 22 33 reads as 33221100 and 44 55
// as 5544. This text must change together with uuidBytes().
std::string AppTokenFile::uuidText()
{
    return "33221100-5544-7766-8899-AABBCCDDEEFF";
}

const Bytes& AppTokenFile::iv()
{
    static const Bytes v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return v;
}

const Bytes& AppTokenFile::key()
{
    static const Bytes k = [] {
        Bytes b(32);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<uint8_t>(0xA0 + i);
        }
        return b;
    }();
    return k;
}

std::string AppTokenFile::path()
{
    return nuvtest::path("/opt/nuv/vital/AppToken.dat");
}

void AppTokenFile::createEmpty()
{
    makeDirs(nuvtest::path("/opt/nuv/vital"), 0700);
    writeFile(path(), "", 0600);
}

void AppTokenFile::writeSmbios(const std::string& vnicAddress, int vnicPort)
{
    SmbiosFile table;
    table.addSystem(uuidBytes());
    if (!vnicAddress.empty()) {
        table.addVnic(vnicAddress, vnicPort);
    }
    table.addEndOfTable().write();
}

Bytes AppTokenFile::cipher(const Bytes& key, const Bytes& iv, const std::string& salt, const Bytes& input, bool encrypt)
{
    // The SHA-256 digest of this is the 32-byte AES key. The order of key, UUID text and salt
    // matters, as another order gives another digest.
    std::string material(key.begin(), key.end());
    material += uuidText() + salt;
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(material.data(), material.size(), digest, &n, EVP_sha256(), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // CFB adds no padding, so the result is as long as the input. The extra block is headroom, cut
    // off by the resize below.
    Bytes out(input.size() + 16);
    int len = 0;
    int tail = 0;
    const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cfb128(), nullptr, digest, iv.data(), encrypt ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &len, input.data(), static_cast<int>(input.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        throw std::runtime_error("test cipher failed");
    }
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

Bytes AppTokenFile::record(const std::vector<std::pair<std::string, std::string>>& slots, const std::string& salt)
{
    Bytes r(770, 0);
    std::memcpy(r.data(), "ZQX_VNIC_HDR01", 14);
    std::memcpy(r.data() + 758, "ZQX_VNIC_TRL", 12);
    std::copy(iv().begin(), iv().end(), r.begin() + 30);
    std::copy(key().begin(), key().end(), r.begin() + 46);
    // Slots past the tenth are dropped, since an eleventh would start at 758 and overwrite the
    // trailer.
    for (size_t i = 0; i < slots.size() && i < 10; ++i) {
        if (slots[i].first.empty()) {
            continue;
        }
        const Bytes plain(slots[i].second.begin(), slots[i].second.end());
        const Bytes sealed = cipher(key(), iv(), salt, plain, true);
        const size_t at = kSlots + kSlotSize * i;
        // A shorter id keeps zero bytes after it; a longer one is cut at 36.
        std::memcpy(r.data() + at, slots[i].first.data(), std::min<size_t>(36, slots[i].first.size()));
        std::copy(sealed.begin(), sealed.begin() + std::min<size_t>(32, sealed.size()), r.begin() + at + 36);
    }
    return r;
}

void AppTokenFile::writeRecord(const std::vector<std::pair<std::string, std::string>>& slots, const std::string& salt)
{
    const Bytes r = record(slots, salt);
    makeDirs(nuvtest::path("/opt/nuv/vital"), 0700);
    writeFile(path(), std::string(r.begin(), r.end()), 0600);
}

Bytes AppTokenFile::read()
{
    const std::string text = readFile(path());
    return Bytes(text.begin(), text.end());
}

std::vector<std::string> AppTokenFile::ids(const Bytes& record)
{
    std::vector<std::string> out;
    // A record under 770 bytes, such as an empty file, yields no ids rather than a read past its
    // end.
    for (size_t i = 0; i < 10 && record.size() >= 770; ++i) {
        const std::string id(record.begin() + kSlots + kSlotSize * i, record.begin() + kSlots + kSlotSize * i + 36);
        if (id != std::string(36, '\0')) {
            out.push_back(id);
        }
    }
    return out;
}

// All 36 id bytes are compared, so hostAppId must have 36 characters to match. All 32 sealed bytes
// are opened, so a token comes back exact only if it was 32 characters long, as kSeedToken is.
std::string AppTokenFile::token(const Bytes& record, const std::string& hostAppId, const std::string& salt)
{
    for (size_t i = 0; i < 10 && record.size() >= 770; ++i) {
        const size_t at = kSlots + kSlotSize * i;
        if (std::string(record.begin() + at, record.begin() + at + 36) == hostAppId) {
            const Bytes sealed(record.begin() + at + 36, record.begin() + at + 68);
            const Bytes rIv(record.begin() + 30, record.begin() + 46);
            const Bytes rKey(record.begin() + 46, record.begin() + 78);
            const Bytes plain = cipher(rKey, rIv, salt, sealed, false);
            return std::string(plain.begin(), plain.end());
        }
    }
    return std::string();
}

} // namespace nuvtest
