/*
 * Reads the controller's firmware version, generation, security state and pass string, and returns
 * them as separate values, a packed number or text. The version functions share readVersion, which
 * makes one status request through WithChannel, so a null channel is allowed. It also remembers
 * the first non-zero generation in g_generation, from which GetGeneration answers without another
 * exchange.
 */
#include "ombrix.h"

#include "ombrixchannel.h"
#include "qmexcommand.h"

#include <atomic>
#include <cstdio>

namespace Ombrix {

namespace {

// Zero means not known yet. Once set, the value stays for the life of the process, whichever
// channel is passed later.
std::atomic<int> g_generation{0};

struct DateParts
{
    int year = 0;
    int month = 0;
    int day = 0;
};

DateParts splitDate(uint32_t dateWord)
{
    DateParts d;
    const uint32_t bits = dateWord >> 16;
    // The upper 16 bits hold the day in bits 1 to 5, the month in bits 6 to 9 and the years since
    // 1990 above them. 0x64CA0000 gives 0x64CA, thus day 5, month 3 and year 1990 + 25 = 2015. A
    // zero word leaves the parts zero instead of giving the year 1990.
    if (dateWord != 0) {
        d.day = static_cast<int>((bits >> 1) & 0x1F);
        d.month = static_cast<int>((bits >> 6) & 0x0F);
        d.year = 1990 + static_cast<int>(bits >> 10);
    }
    return d;
}

bool readVersion(TUNL::Channel* channel, int* major, int* minor, int* generation, uint32_t* dateWord)
{
    return WithChannel(channel, [&](TUNL::Channel& ch) {
        QMEX::CMD::GetStatus status(&ch);
        // The status can be read right after construction, without a separate Execute call.
        if (status.transactionStatus() != 0 || status.commandStatus() != 0) {
            QMEX::ReportFailure("Ombrix::GetFirmwareVersion", status);
            return false;
        }
        if (major != nullptr) {
            *major = status.majorVersion();
        }
        if (minor != nullptr) {
            *minor = status.minorVersion();
        }
        if (generation != nullptr) {
            *generation = status.generation();
        }
        if (dateWord != nullptr) {
            *dateWord = status.dateWord();
        }
        int expected = 0;
        // Stores the generation only while the shared value is still 0, so the first one read wins
        // when several threads get here.
        g_generation.compare_exchange_strong(expected, status.generation());
        return true;
    });
}

} // namespace

bool GetFirmwareVersion(TUNL::Channel* channel, int* major, int* minor, int* generation, uint32_t* dateWord)
{
    return readVersion(channel, major, minor, generation, dateWord);
}

bool GetFirmwareVersion(TUNL::Channel* channel, FirmwareVersion* version)
{
    int major = 0;
    int minor = 0;
    int generation = 0;
    uint32_t dateWord = 0;
    // A null output is refused before anything is sent.
    if (version == nullptr || !readVersion(channel, &major, &minor, &generation, &dateWord)) {
        return false;
    }
    const DateParts date = splitDate(dateWord);
    *version = FirmwareVersion{generation, major, minor, date.year, date.month, date.day};
    return true;
}

uint32_t GetPackedFirmwareVersion(TUNL::Channel* channel)
{
    int major = 0;
    int minor = 0;
    int generation = 0;
    if (!readVersion(channel, &major, &minor, &generation, nullptr)) {
        return 0;
    }
    // One byte per part, with the lowest left at 0, so that later versions compare greater:
    // generation 5, version 2.10 gives 0x05020A00. A result of 0 stands for failure.
    return static_cast<uint32_t>(generation) << 24 | static_cast<uint32_t>(major) << 16 |
           static_cast<uint32_t>(minor) << 8;
}

int GetGeneration(TUNL::Channel* channel)
{
    if (g_generation != 0) {
        return g_generation;
    }
    int generation = 0;
    if (!readVersion(channel, nullptr, nullptr, &generation, nullptr)) {
        return 0;
    }
    // Returns the shared value rather than the local one, so that callers racing on the first read
    // agree.
    return g_generation;
}

int GetSecurityState(TUNL::Channel* channel)
{
    return WithChannel(channel, [](TUNL::Channel& ch) {
        QMEX::CMD::GetStatus status(&ch);
        if (status.transactionStatus() != 0 || status.commandStatus() != 0) {
            QMEX::ReportFailure("Ombrix::GetSecurityState", status);
            return 0;
        }
        // Generations below 5 report a fixed 3 without looking at the state in the reply. 0 is the
        // result of a failed request.
        return status.generation() < 5 ? 3 : static_cast<int>(status.securityState());
    });
}

std::string GetFirmwareVersionString(TUNL::Channel* channel)
{
    int major = 0;
    int minor = 0;
    int generation = 0;
    uint32_t dateWord = 0;
    if (!readVersion(channel, &major, &minor, &generation, &dateWord)) {
        return std::string();
    }
    // Stays empty when there is no date, which drops the whole bracketed part. With one, the text
    // reads like "Ombrix 5 version 2.03 (03/05/2015)", month first.
    char suffix[32] = "";
    if (dateWord != 0) {
        const DateParts date = splitDate(dateWord);
        std::snprintf(suffix, sizeof(suffix), " (%02d/%02d/%04d)", date.month, date.day, date.year);
    }
    char text[96];
    std::snprintf(text, sizeof(text), "Ombrix %d version %d.%02d%s", generation, major, minor, suffix);
    return text;
}

std::string GetPassString(TUNL::Channel* channel)
{
    return WithChannel(channel, [](TUNL::Channel& ch) {
        QMEX::CMD::LegacyFlash flash(&ch);
        if (!flash.Execute()) {
            QMEX::ReportFailure("Ombrix::GetPassString", flash);
            return std::string();
        }
        return flash.passString();
    });
}

} // namespace Ombrix
