/*
 * Answers the packets of the open devices: checks framing, security and login, lets dispatch()
 * build a plain reply, bends it with the scripted faults, and seals it where the device has
 * negotiated keys. Each device number has its own state and mutex, held while a request is worked
 * on. Replies without a delay go out on the calling thread; delayed ones wait in a queue served by
 * a thread of the handler. stop() must end that thread before the handler's members go away, which
 * the destructor sees to.
 */
#include "channelhandler.h"

#include "channelwire.h"
#include "simulator.h"
#include "timescale.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

namespace ombrix {

namespace {

const uint16_t kCmdGetStatus = 0x0002;
const uint16_t kCmdLogin = 0x0078;
const uint16_t kCmdLegacyFlash = 0x0050;
const uint16_t kCmdLegacyBlob = 0x0108;
const uint16_t kCmdBlob = 0x011C;
const uint16_t kCmdFandrilInfo = 0x0124;
const uint16_t kCmdRepository = 0x0129;
const uint16_t kCmdGetCertificate = 0x0140;
const uint16_t kCmdKeyAgreement = 0x0141;
const uint16_t kCmdCertificateLogin = 0x014A;
const uint16_t kCmdPing = 0x0FFF;
const uint32_t kAccessDenied = 0xFFFF0004u;
const uint32_t kBadRequest = 0xFFFF0002u;
const uint32_t kUnknownCommand = 0xFFFF0001u;

// Which packets travel secured once a device has negotiated: every controller command
// but GetStatus, the handshake and ping (error replies included).
bool securedClass(const std::string& p)
{
    if (p.size() < 8 || p[6] != 0) {
        return false;
    }
    // The mask drops the top bit, so 0x0002 and 0x8002 both count as GetStatus and the test serves
    // requests and replies alike.
    const uint32_t c = wire::get(p, 4, 2) & 0x7FFF;
    return c != kCmdGetStatus && c != kCmdGetCertificate && c != kCmdKeyAgreement && c != kCmdPing;
}

// The error code takes bytes 8 to 11, so it is written just when the reply has at least 12 bytes.
// An Error fault may ask for as few as 8, which leaves the header alone.
std::string errorReply(const std::string& request, uint32_t code, size_t length)
{
    std::string r = wire::reply(request, length);
    wire::put(r, 4, 2, 0xFFFF);
    if (length >= 12) {
        wire::put(r, 8, 4, code);
    }
    return r;
}

} // namespace

ChannelHandler::ChannelHandler(std::shared_ptr<ChannelController> controller) : m_controller(std::move(controller))
{
    // Started in the body, not the initialiser list, because the thread reads m_stopping, which is
    // declared after m_delayThread and would not be initialised yet.
    m_delayThread = std::thread([this] { runDelayed(); });
}

// The delay thread is joined before the sessions are ended, so no delayed reply goes out during
// the teardown.
ChannelHandler::~ChannelHandler()
{
    stop();
    for (auto& d : m_devices) {
        endSession(*d.second);
    }
}

// Throws away the replies still waiting, then wakes and joins the thread. May be called twice, as
// the destructor does after an explicit stop, because of the joinable() test. It must not be
// called from a delayed reply, which runs on that very thread.
void ChannelHandler::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_delayMutex);
        m_stopping = true;
        m_delayed.clear();
    }
    m_delayCv.notify_all();
    if (m_delayThread.joinable()) {
        m_delayThread.join();
    }
}

// Entries are created on first use and not erased on close, just reset by endSession(). The
// reference therefore stays valid after the map's lock is released.
ChannelHandler::Device& ChannelHandler::device(int number)
{
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    std::unique_ptr<Device>& slot = m_devices[number];
    if (!slot) {
        slot = std::make_unique<Device>();
    }
    return *slot;
}

// Callers hold the device's mutex, except the destructor. A second call does nothing more, since
// the ids are emptied and the descriptor is set to -1; onOpen() relies on this to clear whatever
// an earlier use of the number left.
void ChannelHandler::endSession(Device& dev)
{
    if (!dev.sessionStoreId.empty()) {
        m_controller->simulator().sessions().remove(dev.sessionStoreId);
    }
    dev.sessionStoreId.clear();
    dev.sessionId.clear();
    dev.security.forget();
    if (dev.repositoryFd >= 0) {
        ::close(dev.repositoryFd);
        dev.repositoryFd = -1;
    }
    dev.repositoryName.clear();
}

int ChannelHandler::onOpen(int number)
{
    Device& dev = device(number);
    std::lock_guard<std::mutex> lock(dev.mutex);
    endSession(dev);
    return 0;
}

void ChannelHandler::onClose(int number)
{
    Device& dev = device(number);
    std::lock_guard<std::mutex> lock(dev.mutex);
    // The session lives and dies with the device handle it was made on.
    endSession(dev);
}

std::string ChannelHandler::encode(Device& dev, const std::string& plain, bool corruptTag)
{
    // Error replies are tested separately because securedClass() rejects a packet with a nonzero
    // service id, and an error must be sealed even then.
    const bool error = wire::get(plain, 4, 2) == 0xFFFF;
    if (dev.security.negotiated() && (error || securedClass(plain))) {
        return dev.security.seal(plain, corruptTag);
    }
    return plain;
}

int ChannelHandler::onPacket(int number, const std::string& packet, const PacketReply& reply)
{
    Device& dev = device(number);
    std::unique_lock<std::mutex> lock(dev.mutex);
    // Taken once by value, so all checks on this packet see the same scenario even if a control
    // command changes it meanwhile.
    const ChannelScenario scenario = m_controller->scenario();

    Request req{number, packet, static_cast<uint16_t>(wire::get(packet, 4, 2)), Json::Value(Json::objectValue)};
    req.log["device"] = number;
    req.log["command"] = req.command;
    req.log["sequence"] = wire::get(packet, 2, 2);
    req.log["flags"] = static_cast<unsigned char>(packet[7]);
    req.log["serviceId"] = static_cast<unsigned char>(packet[6]);
    req.log["size"] = static_cast<Json::UInt>(packet.size());
    req.log["secured"] = false;

    std::string refusal;
    uint32_t refusalCode = kAccessDenied;
    const bool secured = securedClass(packet);
    // Just the low 14 bits of the first word are the size. A mismatch is a bad request; the
    // refusals below keep the access denied code.
    if ((wire::get(packet, 0, 2) & 0x3FFF) != packet.size()) {
        refusal = "size";
        refusalCode = kBadRequest;
    } else if (secured && dev.security.negotiated()) {
        std::string sessionId;
        if ((packet[7] & 1) == 0) {
            refusal = "not secured";
        } else if (!dev.security.open(packet, req.packet, sessionId)) {
            // Before a login the device has no session id, and the client must then send 32 zero
            // bytes in its place.
            refusal = "does not decrypt";
        } else if (sessionId != (dev.sessionId.empty() ? std::string(32, '\0') : dev.sessionId)) {
            refusal = "wrong session";
        }
        // A packet with the wrong session id was still decrypted, so the log calls it secured
        // although it is refused.
        req.log["secured"] = refusal.empty() || refusal == "wrong session";
    } else if (secured && (packet[7] & 1) != 0) {
        refusal = "no session key";
    } else if (secured && scenario.requiresLogin()) {
        refusal = "security required";
    }
    const bool loginCommand = req.command == kCmdLogin || req.command == kCmdCertificateLogin;
    // The two login commands are exempt, or nobody could ever log in. GetStatus, the handshake and
    // ping do not get here, as they are not in the secured class.
    if (refusal.empty() && secured && scenario.requiresLogin() && dev.sessionId.empty() && !loginCommand) {
        refusal = "login required";
    }
    const int subcommand = req.command == kCmdBlob ? static_cast<unsigned char>(req.packet[8]) : -1;
    if (subcommand >= 0) {
        req.log["subcommand"] = subcommand;
    }
    if (!refusal.empty()) {
        req.log["refused"] = refusal;
        m_controller->logPacket(req.log);
        // Refused packets return before the faults are taken, so they use up no skip or count.
        deliver({encode(dev, errorReply(req.packet, refusalCode, 12), false)}, reply, 0);
        return 0;
    }

    int delayMs = 0;
    bool corruptTag = false;
    // Called once for each accepted packet, because the call itself consumes the counts.
    std::vector<ChannelFault> faults = m_controller->faults().take(req.command, subcommand);
    for (const auto& f : faults) {
        req.emptyChunk |= f.kind == ChannelFault::Kind::Empty;
        req.badSignature |= f.kind == ChannelFault::Kind::Signature;
        corruptTag |= f.kind == ChannelFault::Kind::Tag;
        if (f.kind == ChannelFault::Kind::Delay) {
            delayMs = f.delayMs;
        }
    }
    const auto has = [&faults](ChannelFault::Kind kind) {
        return std::any_of(faults.begin(), faults.end(), [kind](const ChannelFault& f) { return f.kind == kind; });
    };
    const bool drop = has(ChannelFault::Kind::Drop);
    // A controller that answers with an error status or an error reply did not do the work.
    const bool refuse = has(ChannelFault::Kind::Status) || has(ChannelFault::Kind::Error);
    // This plain 12-byte reply is what a Status fault writes into when dispatch() is skipped. A
    // login with such a fault thus fails without leaving a session behind.
    std::string plain = wire::reply(req.packet, 12);
    if (!drop && !refuse) {
        try {
            plain = dispatch(dev, req);
        } catch (const std::exception& e) {
            std::cerr << "ombrix-sim: channel command " << req.command << " failed: " << e.what() << "\n";
            plain = errorReply(req.packet, kBadRequest, 12);
        }
    }
    // The handlers add their own fields to the log entry, so it is stored after dispatch(). A
    // dropped request is logged too.
    m_controller->logPacket(req.log);
    if (drop) {
        return 0;
    }

    std::vector<std::string> packets;
    // Faults act in the order they were added, on the reply as the earlier ones left it. These
    // change the plain reply before it is encoded; Short and Runt below cut the finished packet.
    for (const auto& f : faults) {
        switch (f.kind) {
        case ChannelFault::Kind::Status:
            wire::put(plain, 8, 4, f.status);
            break;
        case ChannelFault::Kind::Error:
            plain = errorReply(req.packet, f.code, static_cast<size_t>(f.length));
            break;
        case ChannelFault::Kind::Oversize:
            plain.resize(static_cast<size_t>(f.size), '\0');
            wire::put(plain, 0, 2, static_cast<uint32_t>(f.size));
            break;
        case ChannelFault::Kind::Sequence:
            for (int i = 0; i < f.replies; ++i) {
                std::string stale = plain;
                // Request sequence 5 with two replies gives 0x1116 and 0x2227. With at most 8
                // replies the offset stays below 0x10000, so none falls back on the right number.
                wire::put(stale, 2, 2, (wire::get(plain, 2, 2) + 0x1111u * static_cast<uint32_t>(i + 1)) & 0xFFFF);
                packets.push_back(encode(dev, stale, false));
            }
            break;
        default:
            break;
        }
    }
    std::string out = encode(dev, plain, corruptTag);
    for (const auto& f : faults) {
        if (f.kind == ChannelFault::Kind::Short) {
            // With size 64 and bytes 20 the header promises 64 bytes and 20 arrive. A size of 0
            // leaves the header's own size in place.
            if (f.size > 0) {
                wire::put(out, 0, 2, static_cast<uint32_t>(f.size));
            }
            out.resize(static_cast<size_t>(f.bytes), '\0');
        } else if (f.kind == ChannelFault::Kind::Runt) {
            out.resize(4);
        }
    }
    packets.push_back(out);
    // The device's state is no longer needed, so the reply callback runs without its lock.
    lock.unlock();
    deliver(std::move(packets), reply, delayMs);
    return 0;
}

std::string ChannelHandler::dispatch(Device& dev, Request& req)
{
    switch (req.command) {
    case kCmdGetStatus:
        return getStatus(req);
    case kCmdFandrilInfo: {
        std::string r = wire::reply(req.packet, 24);
        r[12] = 1; // one management processor
        return r;
    }
    case kCmdLegacyFlash:
        return legacyFlash(req);
    case kCmdRepository:
        return repository(dev, req);
    case kCmdPing:
        return wire::reply(req.packet, 16);
    case kCmdGetCertificate:
        return getCertificate(dev, req);
    case kCmdKeyAgreement:
        return keyAgreement(dev, req);
    case kCmdLogin:
        return login(dev, req);
    case kCmdCertificateLogin:
        return certificateLogin(dev, req);
    case kCmdBlob:
        return blob(req);
    case kCmdLegacyBlob:
        return listBlobs(req);
    default:
        return errorReply(req.packet, kUnknownCommand, 12);
    }
}

// Without a delay the packets go out before this returns. Otherwise they are queued as one entry,
// which keeps their order, and once stop() has begun they are discarded.
void ChannelHandler::deliver(std::vector<std::string> packets, const PacketReply& reply, int delayMs)
{
    if (delayMs <= 0) {
        for (auto& p : packets) {
            reply(std::move(p));
        }
        return;
    }
    std::lock_guard<std::mutex> lock(m_delayMutex);
    if (m_stopping) {
        return;
    }
    m_delayed.push_back(
        Delayed{std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(delayMs)), reply, packets});
    m_delayCv.notify_all();
}

void ChannelHandler::runDelayed()
{
    std::unique_lock<std::mutex> lock(m_delayMutex);
    while (!m_stopping) {
        if (m_delayed.empty()) {
            m_delayCv.wait(lock);
            continue;
        }
        // The queue is unsorted, so the earliest entry is looked up on each pass. If a 100 ms
        // reply arrives while a 500 ms one is awaited, deliver() wakes the thread and the shorter
        // one is chosen. Entries due at the same time go in the order they were queued.
        auto next = std::min_element(m_delayed.begin(), m_delayed.end(),
                                     [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
        if (std::chrono::steady_clock::now() < next->due) {
            m_delayCv.wait_until(lock, next->due);
            continue;
        }
        // Moved out first, because the erase invalidates the iterator.
        Delayed due = std::move(*next);
        m_delayed.erase(next);
        // Replies go out under the lock, so that stop() returns only once none is on its way.
        for (auto& p : due.packets) {
            due.reply(std::move(p));
        }
    }
}

} // namespace ombrix
