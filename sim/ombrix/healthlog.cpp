/*
 * Emulates a controller's health log behind fixed-size binary records. Each request carries a
 * group and an operation number; handle picks the feeder or the file side by the group, and the
 * chosen operation fills in the reply and returns a result code. Feeders must be registered before
 * codes, descriptors, filters or records can be attached to their handle, and files must be opened
 * before they are read or written. All state sits behind one mutex, taken by the public methods
 * and already held when the private operations run.
 */
#include "healthlog.h"

#include "channelwire.h"
#include "jsonutil.h"

#include <algorithm>
#include <cerrno>

namespace ombrix {

namespace {

const uint32_t kFeeders = 2;
const uint32_t kFiles = 1;
// Marks a feeder whose records are arrays; it must be set exactly when the record count is above
// 0.
const uint32_t kArrayFlag = 0x08000000;
const size_t kDescriptor = 96;
// The room for data in a request: 1008 bytes less the 32 that come before it.
const size_t kMaxData = 976;
// File data starts at byte 80 of the reply, and 592 - 80 leaves 512.
const size_t kMaxChunk = 512;
// A name of 64 bytes, a size of 4, and zeros up to 72.
const size_t kDirEntry = 72;

} // namespace

// The result code goes into the word at byte 8 of the reply, the place that holds the group in the
// request. A request of the wrong size is answered with EINVAL before any of its fields are read.
std::string HealthLog::handle(const std::string& request, const std::string& transport, const std::string& funcType)
{
    std::string reply = wire::reply(request, kReplySize);
    if (request.size() != kRequestSize) {
        wire::put(reply, 8, 4, EINVAL);
        return reply;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t group = wire::get(request, 8, 4);
    const uint32_t op = wire::get(request, 12, 4);
    Json::Value record(Json::objectValue);
    // Stands when the group is neither of the two known ones.
    uint32_t result = EOPNOTSUPP;
    if (group == kFeeders) {
        result = feederOperation(op, request, reply, record);
    } else if (group == kFiles) {
        result = fileOperation(op, request, reply);
    }
    wire::put(reply, 8, 4, result);
    // Only the logging operations fill the record, and only after their checks, so other or
    // refused requests leave no entry.
    if (!record.empty()) {
        record["transport"] = transport;
        if (!funcType.empty()) {
            record["funcType"] = funcType;
        }
        record["sequence"] = wire::get(request, 2, 2);
        m_records.append(record);
    }
    return reply;
}

// Looks the handle up once for all operations, although allocating a class and registering a
// feeder do not use it: byte 16, where the others have the handle, is where a registration has its
// name.
uint32_t HealthLog::feederOperation(uint32_t op, const std::string& p, std::string& reply, Json::Value& record)
{
    const uint32_t handle = wire::get(p, 16, 4);
    const auto feeder = m_feeders.find(handle);
    const bool known = feeder != m_feeders.end();
    switch (op) {
    case 13: { // allocate a class: the number is the result
        const std::string name = wire::text(p, 20, 32);
        auto it = m_classes.find(name);
        if (it == m_classes.end()) {
            // Classes are only removed all together by clear, so size + 1 is a number not yet in
            // use. Asking again for a known name gives the same number.
            it = m_classes.emplace(name, static_cast<uint32_t>(m_classes.size() + 1)).first;
        }
        return it->second;
    }
    case 1: {
        Feeder f;
        f.name = wire::text(p, 16, 32);
        f.classNumber = wire::get(p, 48, 4);
        f.flags = wire::get(p, 52, 4);
        f.recordSize = wire::get(p, 56, 4);
        f.recordCount = wire::get(p, 60, 4);
        const bool array = (f.flags & kArrayFlag) != 0;
        // The class number only has to lie in 1 to 255; it is not looked up among the allocated
        // classes. The array flag with a count of 0, or a count of 4 without the flag, is refused.
        if (f.name.empty() || f.classNumber < 1 || f.classNumber > 255 || f.recordSize == 0 ||
            array != (f.recordCount > 0)) {
            return EINVAL;
        }
        const uint32_t h = m_nextHandle++;
        m_feeders[h] = f;
        wire::put(reply, 12, 4, h);
        return 0;
    }
    case 2:
        if (!known) {
            return kUnknownHandle;
        }
        m_feeders.erase(feeder);
        return 0;
    case 3:
        if (!known) {
            return kUnknownHandle;
        }
        // The list keeps every code bound so far, while boundCode holds only the latest, which
        // goes into the records logged after it.
        feeder->second.codes.append(wire::get(p, 28, 4));
        feeder->second.boundCode = static_cast<int>(wire::get(p, 28, 4));
        return 0;
    case 4: {
        if (!known) {
            return kUnknownHandle;
        }
        const uint32_t size = wire::get(p, 24, 4);
        // Accepts 1 to 10 whole descriptors, so 192 bytes are two and 100 are refused. The largest
        // list ends at byte 28 + 960 = 988, within the request.
        if (size < kDescriptor || size % kDescriptor != 0 || size > 960) {
            return EINVAL;
        }
        Json::Value& d = feeder->second.descriptors[std::to_string(wire::get(p, 20, 4))];
        // Adds to the earlier total for this kind; a kind not seen before is null, which reads as
        // 0.
        d = d.asUInt() + size / kDescriptor;
        keepDescriptors(feeder->second, wire::get(p, 20, 4), p.substr(28, size));
        return 0;
    }
    case 5: {
        if (!known) {
            return kUnknownHandle;
        }
        const uint32_t count = wire::get(p, 24, 4);
        // 245 values of 4 bytes from byte 28 on end exactly at 1008, the end of the request.
        if (count > 245) {
            return EINVAL;
        }
        Json::Value filter(Json::objectValue);
        filter["type"] = wire::get(p, 20, 4);
        filter["values"] = Json::Value(Json::arrayValue);
        for (uint32_t i = 0; i < count; ++i) {
            filter["values"].append(wire::get(p, 28 + 4 * i, 4));
        }
        // Replaces the filter set before; filters do not add up.
        feeder->second.filter = filter;
        return 0;
    }
    // These operations all log data in the same way; they differ only in the number stored as
    // "operation".
    case 6:
    case 7:
    case 8:
    case 9:
    case 11: {
        if (!known) {
            return kUnknownHandle;
        }
        const uint32_t size = wire::get(p, 20, 4);
        if (size > kMaxData) {
            return EINVAL;
        }
        record["handle"] = handle;
        record["feeder"] = feeder->second.name;
        record["operation"] = op;
        record["instance"] = wire::get(p, 24, 4);
        record["field"] = wire::get(p, 28, 4);
        record["size"] = size;
        record["base64"] = base64Encode(p.substr(32, size));
        if (feeder->second.boundCode >= 0) {
            record["code"] = feeder->second.boundCode;
        }
        return 0;
    }
    default:
        return EOPNOTSUPP;
    }
}

// Takes the list apart into 96-byte entries and files them under their code. Kinds other than 2
// and 3 are counted by the caller but not kept here.
void HealthLog::keepDescriptors(Feeder& feeder, uint32_t kind, const std::string& list)
{
    // Byte 2 of a code or field descriptor names its code, byte 3 a field's index.
    for (size_t at = 0; at + kDescriptor <= list.size(); at += kDescriptor) {
        const std::string entry = list.substr(at, kDescriptor);
        const std::string code = std::to_string(static_cast<unsigned char>(entry[2]));
        if (kind == 2) {
            feeder.described[code]["code"] = base64Encode(entry);
            // Drops the fields of an earlier description, so a code's descriptor has to come
            // before those of its fields.
            feeder.described[code]["fields"] = Json::Value(Json::arrayValue);
        } else if (kind == 3) {
            // Assigning by index lets fields arrive in any order: index 3 arriving first leaves 0
            // to 2 null until they come.
            feeder.described[code]["fields"][static_cast<Json::ArrayIndex>(static_cast<unsigned char>(entry[3]))] =
                base64Encode(entry);
        }
    }
}

// Works on files held in memory. An open file stores a name and a position, not the data, so two
// handles on one name see each other's writes. Handles of files and directories come from the same
// counter.
uint32_t HealthLog::fileOperation(uint32_t op, const std::string& p, std::string& reply)
{
    const uint32_t handle = wire::get(p, 20, 4);
    const auto file = m_openFiles.find(handle);
    const bool open = file != m_openFiles.end();
    const uint32_t dirHandle = wire::get(p, 80, 4);
    switch (op) {
    case 1: { // open: "r" needs the file, "w" empties it, "a" appends
        const std::string name = wire::text(p, 24, 32);
        const std::string mode = wire::text(p, 60, 8);
        if (name.empty() || mode.empty() || (mode[0] == 'r' && m_files.count(name) == 0)) {
            return ENOENT;
        }
        if (mode[0] == 'w') {
            m_files[name].clear();
        }
        const uint32_t h = m_nextFile++;
        // Appending only sets the starting position to the size at this moment; a later seek can
        // move it anywhere.
        m_openFiles[h] = OpenFile{name, mode[0] == 'a' ? m_files[name].size() : 0};
        wire::put(reply, 20, 4, h);
        return 0;
    }
    case 2:
        return open && m_openFiles.erase(handle) > 0 ? 0 : EBADF;
    case 3: {
        if (!open) {
            return EBADF;
        }
        const std::string& data = m_files[file->second.name];
        // A position beyond the end is pulled back to it, so such a read returns 0 bytes.
        const size_t at = std::min(file->second.position, data.size());
        const std::string chunk = data.substr(at, std::min<size_t>(wire::get(p, 68, 4), kMaxChunk));
        file->second.position = at + chunk.size();
        wire::put(reply, 16, 4, static_cast<uint32_t>(chunk.size()));
        reply.replace(80, chunk.size(), chunk);
        return 0;
    }
    case 4: {
        if (!open) {
            return EBADF;
        }
        const size_t n = std::min<size_t>(wire::get(p, 68, 4), kMaxChunk);
        std::string& data = m_files[file->second.name];
        // Fills the gap left by a seek past the end with zero bytes.
        if (data.size() < file->second.position) {
            data.resize(file->second.position, '\0');
        }
        // Overwrites what is there and extends the rest: with 10 bytes stored and the position at
        // 8, writing 4 replaces 2 bytes and leaves 12.
        data.replace(file->second.position, std::min(n, data.size() - file->second.position), p.substr(80, n));
        file->second.position += n;
        wire::put(reply, 16, 4, static_cast<uint32_t>(n));
        return 0;
    }
    case 5: {
        if (!open) {
            return EBADF;
        }
        // Signed, so that a seek can go backwards: from position 10, an offset of -4 with origin 1
        // gives 6. A target before the start is refused, one past the end is allowed.
        const int32_t offset = static_cast<int32_t>(wire::get(p, 72, 4));
        const uint32_t origin = wire::get(p, 76, 4);
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? static_cast<int64_t>(file->second.position)
                                           : static_cast<int64_t>(m_files[file->second.name].size());
        if (origin > 2 || base + offset < 0) {
            return EINVAL;
        }
        file->second.position = static_cast<size_t>(base + offset);
        return 0;
    }
    case 6:
        return m_files.erase(wire::text(p, 24, 32)) > 0 ? 0 : ENOENT;
    case 11: {
        const auto it = m_files.find(wire::text(p, 24, 32));
        if (it == m_files.end()) {
            return ENOENT;
        }
        wire::put(reply, 68, 4, static_cast<uint32_t>(it->second.size()));
        return 0;
    }
    case 7: { // one flat directory, whatever its name
        const uint32_t h = m_nextFile++;
        m_openDirs[h] = 0;
        wire::put(reply, 80, 4, h);
        return 0;
    }
    case 8: {
        const auto dir = m_openDirs.find(dirHandle);
        if (dir == m_openDirs.end()) {
            return EBADF;
        }
        if (dir->second >= m_files.size()) {
            return 0; // the word at 84 stays 0: no entry follows
        }
        auto it = m_files.begin();
        // The directory handle is just a count into the files in name order, so each call returns
        // the next entry.
        std::advance(it, static_cast<long>(dir->second++));
        std::string entry;
        wire::putText(entry, 0, 64, it->first);
        wire::put(entry, 64, 4, static_cast<uint32_t>(it->second.size()));
        entry.resize(kDirEntry, '\0');
        wire::put(reply, 84, 4, 1);
        reply.replace(88, kDirEntry, entry);
        return 0;
    }
    case 9:
        m_openDirs.erase(dirHandle);
        return 0;
    case 10:
        return 0;
    case 12:
        // Starts the listing again from the first entry; an unknown handle is ignored and still
        // answers 0.
        if (m_openDirs.count(dirHandle) != 0) {
            m_openDirs[dirHandle] = 0;
        }
        return 0;
    default:
        return EOPNOTSUPP;
    }
}

// Copies the whole state under the lock, so the parts agree with each other. File contents are
// given in Base64, as they may hold bytes that are not valid text in JSON.
Json::Value HealthLog::describe() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value out(Json::objectValue);
    out["classes"] = Json::Value(Json::arrayValue);
    for (const auto& c : m_classes) {
        Json::Value v(Json::objectValue);
        v["name"] = c.first;
        v["number"] = c.second;
        out["classes"].append(v);
    }
    out["feeders"] = Json::Value(Json::arrayValue);
    for (const auto& f : m_feeders) {
        Json::Value v(Json::objectValue);
        v["handle"] = f.first;
        v["name"] = f.second.name;
        v["class"] = f.second.classNumber;
        v["flags"] = f.second.flags;
        v["recordSize"] = f.second.recordSize;
        v["recordCount"] = f.second.recordCount;
        v["codes"] = f.second.codes;
        v["descriptors"] = f.second.descriptors;
        v["described"] = f.second.described;
        v["filter"] = f.second.filter;
        out["feeders"].append(v);
    }
    out["records"] = m_records;
    out["files"] = Json::Value(Json::objectValue);
    for (const auto& f : m_files) {
        out["files"][f.first] = base64Encode(f.second);
    }
    return out;
}

// The handle counters go on from where they were, so a handle from before is not mistaken for a
// new one. Class numbers start again at 1.
void HealthLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_classes.clear();
    m_feeders.clear();
    m_records = Json::Value(Json::arrayValue);
    m_files.clear();
    m_openFiles.clear();
    m_openDirs.clear();
}

} // namespace ombrix
