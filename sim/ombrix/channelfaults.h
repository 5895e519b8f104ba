#pragma once

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

// Faults of the controller's side of the channel, scripted by tests through the control
// socket. A fault matches packets by command (and BLOB subcommand), lets "skip" of them
// pass, then applies to the next "count" (-1: all).
struct ChannelFault
{
    enum class Kind {
        Drop,      // the request is taken and never answered
        Delay,     // the reply comes after delayMs
        Runt,      // a reply of 4 bytes
        Sequence,  // "replies" replies with a wrong sequence come first
        Oversize,  // the reply grows to "size" bytes (its Size says so)
        Short,     // the reply's Size says "size" but only "bytes" bytes come
        Error,     // an error reply with "code", "length" bytes long
        Status,    // the reply's command status becomes "status"
        Tag,       // the secured reply's GCM tag is corrupted
        Signature, // the signature over the controller's ECDH key is corrupted
        Empty,     // a repository or BLOB read chunk carries no data
    };

    int id = 0;
    Kind kind = Kind::Drop;
    int command = -1;    // -1: every command
    int subcommand = -1; // BLOB subcommand, -1: every one
    int skip = 0;
    int remaining = 1;
    int delayMs = 0;
    uint32_t status = 0;
    uint32_t code = 0xFFFF0004u;
    int length = 12;
    int size = 0;
    int bytes = 0;
    int replies = 1;

    Json::Value toJson() const;
};

class ChannelFaults
{
public:
    // Parses a description; answers the fault's id or throws std::runtime_error.
    int add(const Json::Value& desc);
    // The faults that apply to this packet, their counts consumed.
    std::vector<ChannelFault> take(int command, int subcommand);
    void clear();
    Json::Value list() const;

private:
    mutable std::mutex m_mutex;
    std::vector<ChannelFault> m_faults;
    int m_nextId = 1;
};

} // namespace ombrix
