#include "tpm/tpmtbsdevice.h"

#include "crootpath.h"
#include "tpm/tpmsocket.h"
#include "tpm/tssfilelogger.h"

#include <tss2/tss2_tcti.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TpmCpp {

namespace {

const char* const kConnect = "TpmTbsDevice::Connect";
const size_t kMinTctiContextSize = 64;

const char* const kAbrmdLibraries[] = {"libtss2-tcti-abrmd.so", "libtss2-tcti-tabrmd.so"};
const char* const kOlderSocketLibraries[] = {"/usr/lib/x86_64-linux-gnu/libtctisocket.so.0",
                                             "/usr/lib/i386-linux-gnu/libtctisocket.so.0"};
const char* const kSocketLibraries[] = {"/usr/lib/x86_64-linux-gnu/libtcti-socket.so.0",
                                        "/usr/lib/i386-linux-gnu/libtcti-socket.so.0",
                                        "/usr/local/lib/libtss2-tcti-tabrmd.so.0"};

bool anyExists(const char* const* paths, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        struct stat st
        {
        };
        if (::stat(CRootPath::path(paths[i]).c_str(), &st) == 0) {
            return true;
        }
    }
    return false;
}

int openDevice(const char* device)
{
    return ::open(CRootPath::path(device).c_str(), O_RDWR | O_CLOEXEC);
}

TSS2_TCTI_CONTEXT* tcti(void* context)
{
    return static_cast<TSS2_TCTI_CONTEXT*>(context);
}

[[noreturn]] void notSupported(const char* operation)
{
    throw std::runtime_error(std::string("TpmDevice::") + operation + ": Not supported on this device");
}

// Loads the first access-broker library found, sizes and initialises its context.
// Every failure is logged and closes the library.
void* loadAbrmd(void** libraryOut)
{
    const char* const component = "load_abrmd";
    std::string name;
    void* library = nullptr;
    for (const char* candidate : kAbrmdLibraries) {
        name = TpmTbsDevice::TctiLibraryPath(candidate);
        library = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (library != nullptr) {
            break;
        }
        TSS_LOG(TssFileLogger::Error, component, "Failed to open %s", name.c_str());
    }
    if (library == nullptr) {
        return nullptr;
    }
    const auto fail = [&library]() -> void* {
        ::dlclose(library);
        return nullptr;
    };
    auto infoFunction = reinterpret_cast<TSS2_TCTI_INFO_FUNC>(::dlsym(library, TSS2_TCTI_INFO_SYMBOL));
    if (infoFunction == nullptr) {
        TSS_LOG(TssFileLogger::Error, component, "No Tss2_Tcti_Info() entry point found in %s", name.c_str());
        return fail();
    }
    const TSS2_TCTI_INFO* info = infoFunction();
    if (info == nullptr || info->init == nullptr) {
        TSS_LOG(TssFileLogger::Error, component, "No Tss2_Tcti_Info() entry point found in %s", name.c_str());
        return fail();
    }
    size_t size = 0;
    if (info->init(nullptr, &size, nullptr) != TSS2_RC_SUCCESS) {
        TSS_LOG(TssFileLogger::Error, component, "tcti_init(NULL, ...) in %s failed", name.c_str());
        return fail();
    }
    if (size < kMinTctiContextSize) {
        TSS_LOG(TssFileLogger::Error, component,
                "TCTI context size reported by tcti_init() in %s is too small: %lu < %lu", name.c_str(),
                static_cast<unsigned long>(size), static_cast<unsigned long>(kMinTctiContextSize));
        return fail();
    }
    TSS_LOG(TssFileLogger::Info, component, "Allocated TCTI context of %lu bytes (min expected %lu)",
            static_cast<unsigned long>(size), static_cast<unsigned long>(kMinTctiContextSize));
    void* context = std::calloc(1, size);
    if (context == nullptr) {
        TSS_LOG(TssFileLogger::Error, component, "load_abrmd(): malloc failed");
        return fail();
    }
    if (info->init(static_cast<TSS2_TCTI_CONTEXT*>(context), &size, nullptr) != TSS2_RC_SUCCESS) {
        TSS_LOG(TssFileLogger::Error, component, "Tss2_Tcti_Info(ctx, ...) in %s failed", name.c_str());
        std::free(context);
        return fail();
    }
    *libraryOut = library;
    return context;
}

} // namespace

TpmTbsDevice::~TpmTbsDevice()
{
    Close();
    if (m_library != nullptr) {
        ::dlclose(m_library);
    }
}

std::string TpmTbsDevice::TctiLibraryPath(const char* name)
{
    return CRootPath::path(std::string(NUV_SYSTEM_LIBDIR) + "/" + name);
}

bool TpmTbsDevice::Connect()
{
    if (m_bits != 0) {
        return true;
    }
    if (ConnectToTctiSetting()) {
        return true;
    }
    m_fd = openDevice("/dev/tpm0");
    if (m_fd >= 0) {
        m_bits |= kDeviceFile | kAlways;
        return true;
    }
    if (LoadAbrmd()) {
        TSS_LOG(TssFileLogger::Info, kConnect, "Successfully initialized abrmd");
        m_bits = kTcti | kAlways | kNotTpm0;
        return true;
    }
    m_fd = openDevice("/dev/tpmrm0");
    if (m_fd >= 0) {
        m_bits |= kDeviceFile | kAlways | kNotTpm0;
        return true;
    }
    const int error = errno;
    TSS_LOG(TssFileLogger::Error, kConnect, "Unable to open tpm0, abrmd, or tpmrm0: error %d (%s)", error,
            std::strerror(error));
    return ConnectToLinuxuserModeTrm();
}

bool TpmTbsDevice::ConnectToTctiSetting()
{
    const char* setting = std::getenv("NUV_TPM_TCTI");
    if (setting == nullptr || *setting == '\0') {
        return false;
    }
    const std::string value(setting);
    int sock = -1;
    if (value.compare(0, 5, "unix:") == 0) {
        sock = TpmSocket::UnixConnect(value.substr(5));
    } else if (value.compare(0, 4, "tcp:") == 0) {
        const std::string address = value.substr(4);
        const size_t colon = address.rfind(':');
        char* end = nullptr;
        const long port = colon == std::string::npos ? 0 : std::strtol(address.c_str() + colon + 1, &end, 10);
        if (colon == 0 || port <= 0 || port > 65535 || *end != '\0') {
            TSS_LOG(TssFileLogger::Error, kConnect, "Invalid NUV_TPM_TCTI setting: %s", value.c_str());
            return false;
        }
        sock = TpmSocket::SockConnect(address.substr(0, colon), static_cast<int>(port));
    } else {
        TSS_LOG(TssFileLogger::Error, kConnect, "Invalid NUV_TPM_TCTI setting: %s", value.c_str());
        return false;
    }
    if (sock < 0) {
        TSS_LOG(TssFileLogger::Error, kConnect, "Failed to connect to the TPM of NUV_TPM_TCTI");
        return false;
    }
    m_fd = sock;
    m_bits = kSocket | kAlways | kNotTpm0;
    return true;
}

bool TpmTbsDevice::LoadAbrmd()
{
    void* library = nullptr;
    void* context = loadAbrmd(&library);
    if (context == nullptr) {
        return false;
    }
    FreeTcti();
    if (m_library != nullptr) {
        ::dlclose(m_library);
    }
    m_tctiContext = context;
    m_library = library;
    return true;
}

bool TpmTbsDevice::ConnectToLinuxuserModeTrm()
{
    const bool older =
        anyExists(kOlderSocketLibraries, sizeof(kOlderSocketLibraries) / sizeof(kOlderSocketLibraries[0]));
    if (!older && !anyExists(kSocketLibraries, sizeof(kSocketLibraries) / sizeof(kSocketLibraries[0]))) {
        return false;
    }
    const int sock = TpmSocket::SockConnect("127.0.0.1", 2323);
    if (sock < 0) {
        TSS_LOG(TssFileLogger::Error, "TpmTbsDevice::ConnectToLinuxuserModeTrm", "Failed to connect to the user TRM");
        return false;
    }
    m_fd = sock;
    m_bits = older ? (kSocket | kOlderSocketLibrary | kAlways | kNotTpm0) : (kSocket | kAlways | kNotTpm0);
    return true;
}

void TpmTbsDevice::FreeTcti()
{
    if (m_tctiContext != nullptr) {
        Tss2_Tcti_Finalize(tcti(m_tctiContext));
        std::free(m_tctiContext);
        m_tctiContext = nullptr;
    }
}

void TpmTbsDevice::Close()
{
    if (m_bits & (kSocket | kDeviceFile)) {
        TpmSocket::Close(m_fd);
    } else if (m_bits & kTcti) {
        FreeTcti();
    }
    m_bits = 0;
}

void TpmTbsDevice::DispatchCommand(const ByteVec& command)
{
    if (m_bits & kSocket) {
        TpmSocket::SendCommand(m_fd, 0, command, (m_bits & kOlderSocketLibrary) != 0);
    } else if (m_bits & kDeviceFile) {
        const ssize_t written = ::write(m_fd, command.data(), command.size());
        if (written < 0 || static_cast<size_t>(written) != command.size()) {
            const int error = errno;
            TSS_LOG(TssFileLogger::Error, "TpmTbsDevice::DispatchCommand",
                    "Failed to write TPM command (written %zd out of %zu): %d (%s); fd = %d", written, command.size(),
                    error, std::strerror(error), m_fd);
            throw std::runtime_error("Failed to write TPM comamnd to the system TPM");
        }
    } else if (m_bits & kTcti) {
        const TSS2_RC rc = Tss2_Tcti_Transmit(tcti(m_tctiContext), command.size(), command.data());
        if (rc != TSS2_RC_SUCCESS) {
            TSS_LOG(TssFileLogger::Error, "TpmTbsDevice::DispatchCommand", "TCTI_CTX::transmit() failed: 0x%08X", rc);
            throw std::runtime_error("Failed to transmit TPM comamnd to the TRM");
        }
    }
}

ByteVec TpmTbsDevice::GetResponse()
{
    if (m_bits & kSocket) {
        return TpmSocket::ReceiveResponse(m_fd);
    }
    if (m_bits & kDeviceFile) {
        ByteVec buffer(kResponseBufferSize);
        const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
        if (got < 10) {
            const int error = got < 0 ? errno : 0;
            TSS_LOG(TssFileLogger::Error, "TpmTbsDevice::GetResponse",
                    "Failed to read the response: bytes read %zd, error %d (%s)", got, error, std::strerror(error));
            throw std::runtime_error("Failed to read TPM comamnd from the system TPM");
        }
        buffer.resize(static_cast<size_t>(got));
        return buffer;
    }
    if (m_bits & kTcti) {
        ByteVec buffer(kResponseBufferSize);
        size_t size = buffer.size();
        const TSS2_RC rc = Tss2_Tcti_Receive(tcti(m_tctiContext), &size, buffer.data(), kTctiTimeoutMs);
        if (rc != TSS2_RC_SUCCESS) {
            TSS_LOG(TssFileLogger::Error, "TpmTbsDevice::GetResponse", "TCTI_CTX::receive() failed: 0x%08X", rc);
            throw std::runtime_error("Failed to receive response from the TRM");
        }
        size = std::min(size, buffer.size());
        // The header's size field bounds what a library may hand back beyond the response.
        uint32_t declared = 0;
        if (size >= 6) {
            declared = (uint32_t(buffer[2]) << 24) | (uint32_t(buffer[3]) << 16) | (uint32_t(buffer[4]) << 8) |
                       uint32_t(buffer[5]);
        }
        buffer.resize(std::min<size_t>(size, declared));
        return buffer;
    }
    throw std::runtime_error("Invalid TPM connection type");
}

void TpmTbsDevice::PowerCtl(bool)
{
    notSupported("PowerCtl");
}

void TpmTbsDevice::AssertPhysicalPresence(bool)
{
    notSupported("AssertPhysicalPresence");
}

void TpmTbsDevice::SetLocality(uint8_t)
{
    notSupported("SetLocality");
}

} // namespace TpmCpp
