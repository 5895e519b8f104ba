#pragma once

#include "detect/detect.h"
#include "zqstring.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The controller's health log (the Ledgerbox API): feeders registered under classes
// write records that the controller decodes with their codes and field descriptors;
// plus file and directory operations on the health-log store. Each call is one
// 1008-byte request record answered by one 592-byte reply record.
//
// By default the records go over a host channel (packets of service 0x11, never
// encrypted). Once a Redfish session token is set they are posted over HTTPS to
// "/phlwrite" on the virtual-NIC address instead, signed with "X-PHL-KEY" (an HMAC
// under the system UUID). The mode is decided at each call by whether a token is set.
//
// Results: -1 for bad arguments (nothing is sent) and for any failed transport, -61
// when the controller refused an HTTPS post with 403 (its write rate limit), else the
// controller's result word (for example 5 for a feeder handle it does not know).
// Process-wide state; channel exchanges run under the library's recursive mutex. HTTPS
// posts share one kept-alive connection, one at a time; a post that finds it busy on
// another thread goes on a connection of its own, and no post or stop waits for another.

constexpr size_t kLedgerboxRequestSize = 1008;
constexpr size_t kLedgerboxReplySize = 592;
constexpr size_t kLedgerboxDescriptorSize = 96;
constexpr size_t kLedgerboxDirEntrySize = 72;
constexpr uint32_t kLedgerboxArrayFeederFlag = 0x08000000;
constexpr int kLedgerboxMaxData = 976;

// HTTPS mode: the signing key could be made. Channel mode: the library holds a channel
// (the channel library must have been started with TunlInitialize). Counted.
bool InitLedgerboxLibrary();
// HTTPS mode: forgets the token (1). Channel mode: the last stop closes the channel (0).
int TerminateLedgerboxLibrary();
// true when the token is not empty; set it before InitLedgerboxLibrary for HTTPS.
bool SetLedgerboxXAuthToken(const char* token);
// Forgets the token and the cached controller address and port, and leaves the posts'
// connection behind (closed now, or by the next post while one is on it); never waits;
// always true.
bool ClearLedgerboxXAuthToken();

// The class number, or -61 / -1.
int AllocateLedgerboxClass(const char* className);
int RegisterLedgerboxFeeder(const char* name, int classNumber, uint32_t flags, int recordSize, uint32_t* handle);
int RegisterLedgerboxArrayFeeder(const char* name, int classNumber, uint32_t flags, int recordSize, int recordCount,
                                 uint32_t* handle);
int UnregisterLedgerboxFeeder(uint32_t handle);
int SetLedgerboxFeederCode(uint32_t handle, int code, int classNumber);
// listSize: bytes of 96-byte descriptors, 96 to 960.
int DescribeLedgerboxClass(uint32_t handle, int listSize, const void* list);
int DescribeLedgerboxCode(uint32_t handle, int listSize, const void* list);
int DescribeLedgerboxField(uint32_t handle, int listSize, const void* list);
int SetLedgerboxFilter(uint32_t handle, int filterType, int count, const uint32_t* values);
int LogLedgerboxData(uint32_t handle, const void* data, int size);
int LogLedgerboxDataArray(uint32_t handle, const void* data, int size);
int LogLedgerboxDataStatic(uint32_t handle, const void* data, int size);
int LogLedgerboxDataInstance(uint32_t handle, int instance, int field, const void* data, int size);
int LogLedgerboxDataInstance(uint32_t handle, int instance, const void* data, int size);
// The text with its terminating NUL.
int LogLedgerboxText(uint32_t handle, const char* text);

// Files and directories of the health-log store (nothing in the program calls them).
int OpenLedgerboxFile(const char* name, const char* mode); // the file handle
int CloseLedgerboxFile(uint32_t handle);
int ReadLedgerboxFile(uint32_t handle, void* buffer, int length);      // bytes read
int WriteLedgerboxFile(uint32_t handle, const void* data, int length); // bytes written
int SeekLedgerboxFile(uint32_t handle, int offset, int origin);        // origin 0, 1, 2
int DeleteLedgerboxFile(const char* name);
int OpenLedgerboxDir(const char* name); // the directory handle
// The next 72-byte entry into entry; -3 when none follows.
int ReadLedgerboxDir(uint32_t handle, void* entry);
int CloseLedgerboxDir(uint32_t handle);
int ChangeLedgerboxDir(const char* name);
int GetLedgerboxFileSize(const char* name);
int RewindLedgerboxDir(uint32_t handle);

// The system UUID from "esxcli hardware platform get" (run by its fixed path below the
// root path), as upper-case hex bytes in the 8-4-4-4-12 form.
bool GetSystemUuid(zqsrv::String& uuid);
// The UUID text of that command's output: the first line holding "UUID:", its "0x"
// tokens read as numbers whose low 8 bits are the bytes. false without such a line or
// for a token that is no hex number fitting an int.
bool ParseSystemUuid(const std::string& output, zqsrv::String& uuid);
// HMAC-SHA384 (macName "HMAC") of the build's 64-character text and its NUL, keyed by
// the UUID text in 48 zero bytes (at most 47 characters).
bool ComputePhlKey(const char* macName, const char* uuid, uint8_t out[48]);

// The controller generation detection (UTIL::DetectOMBRIX); true with a generation
// other than 0.
bool DetectOmbrixGeneration(OmbrixType& generation);
