#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

// The controller's health log: classes, the feeders registered under them with their
// codes, descriptors and filters, the records they log, and a small store of files.
// Every request is a 1008-byte record answered by a 592-byte reply record, whether it
// came over the host channel (service 0x11) or posted to "/phlwrite".
class HealthLog
{
public:
    static constexpr size_t kRequestSize = 1008;
    static constexpr size_t kReplySize = 592;
    // A feeder handle the controller does not know.
    static constexpr uint32_t kUnknownHandle = 5;

    // The reply record to a request record; transport ("channel" or "https") and the
    // caller's X-FUNC-TYPE (HTTPS only) go into the record log.
    std::string handle(const std::string& request, const std::string& transport, const std::string& funcType);

    // "classes", "feeders", "records" and "files" for the control interface.
    Json::Value describe() const;
    void clear();

private:
    struct Feeder
    {
        std::string name;
        uint32_t classNumber = 0;
        uint32_t flags = 0;
        uint32_t recordSize = 0;
        uint32_t recordCount = 0;
        Json::Value codes{Json::arrayValue};
        Json::Value descriptors{Json::objectValue}; // count of 96-byte entries by kind
        // The last description of each code as the controller decodes records with it:
        // by code, "code" the code descriptor and "fields" the field descriptors by index
        // (Base64 of 96 bytes each); a new code descriptor starts its fields afresh.
        Json::Value described{Json::objectValue};
        int boundCode = -1; // the code bound last, which the next records are filed under
        Json::Value filter{Json::nullValue};
    };
    struct OpenFile
    {
        std::string name;
        size_t position = 0;
    };

    uint32_t feederOperation(uint32_t op, const std::string& request, std::string& reply, Json::Value& record);
    static void keepDescriptors(Feeder& feeder, uint32_t kind, const std::string& list);
    uint32_t fileOperation(uint32_t op, const std::string& request, std::string& reply);

    mutable std::mutex m_mutex;
    std::map<std::string, uint32_t> m_classes;
    std::map<uint32_t, Feeder> m_feeders;
    uint32_t m_nextHandle = 0x1001;
    Json::Value m_records{Json::arrayValue};
    std::map<std::string, std::string> m_files;
    std::map<uint32_t, OpenFile> m_openFiles;
    std::map<uint32_t, size_t> m_openDirs; // the next entry to read
    uint32_t m_nextFile = 0x2001;
};

} // namespace ombrix
