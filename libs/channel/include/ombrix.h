#pragma once

#include "tunl.h"

#include <cstdint>
#include <string>

// What the host asks the controller over the channel: firmware version, generation and
// security state, and files of its component repository. Each function takes a channel;
// with a null one it makes its own for the one call.
namespace Ombrix {

struct FirmwareVersion
{
    int generation;
    int major;
    int minor;
    int year; // 0 when the controller reports no date
    int month;
    int day;
};

// Each output may be null; on failure false and the outputs stay untouched.
bool GetFirmwareVersion(TUNL::Channel* channel, int* major, int* minor, int* generation, uint32_t* dateWord);
bool GetFirmwareVersion(TUNL::Channel* channel, FirmwareVersion* version);
// generation << 24 | major << 16 | minor << 8; 0 on failure.
uint32_t GetPackedFirmwareVersion(TUNL::Channel* channel);
// Cached for the process after the first answer; 0 on failure.
int GetGeneration(TUNL::Channel* channel);
// 3 production, 4 high security, 5 FIPS, 6 CNSA (3 below generation 5); 0 on failure.
int GetSecurityState(TUNL::Channel* channel);
// "Ombrix 5 version 2.72 (09/04/2022)"; empty on failure.
std::string GetFirmwareVersionString(TUNL::Channel* channel);
std::string GetPassString(TUNL::Channel* channel);

// Longest repository file name the request carries.
constexpr size_t kMaxRepositoryName = 127;

// Downloads a repository file to localPath: 0 on success, 1 on failure. The file is
// written under a temporary name beside localPath and renamed when it is complete; a
// failed download leaves nothing behind.
int GetFileFromRepo(TUNL::Channel* channel, const char* fileName, const char* localPath);

} // namespace Ombrix
