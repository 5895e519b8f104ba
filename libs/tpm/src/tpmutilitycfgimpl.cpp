/*
 * Keeps encrypted app tokens in a file chosen by the last four characters of the host app id. An
 * operation reads and parses the whole file into an AppTokenFixedBlob, queries or changes that,
 * and after a change writes the whole file back. Tokens pass through transform, which takes its
 * key from the blob. A pending token can be stored beside the current one under its own IV, and
 * saving a current token clears it. The file has to exist beforehand; an empty one means no record
 * yet, and the first SaveAppToken fills it using random bytes from the TPM.
 */
#include "tpm/tpmutilitycfgimpl.h"

#include "catomicfile.h"
#include "crootpath.h"
#include "operationlog.h"
#include "tpm/apptokenfixedblob.h"
#include "vnic/tpmresponseforms.h"
#include "vnic/vnicconstants.h"
#include "zqlog.h"
#include "zqrc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>

namespace Ombrix {
namespace VNIC {

namespace {

const char* const kModule = kModuleFileStore;

// Vital directories by the last four characters of the host app id, built once.
const std::map<std::string, std::string>& vitalDirectories()
{
    // The first key is cut from the constant itself. sizeof counts the closing NUL, so sizeof - 5
    // is the length less four: a 36-character id has sizeof 37 and is cut at 32. This needs
    // kProgramHostAppId to stay a character array, since sizeof a pointer would give the pointer's
    // size.
    static const std::map<std::string, std::string> table = {
        {std::string(kProgramHostAppId).substr(sizeof(kProgramHostAppId) - 5), "/opt/nuv/vital/"},
        {"00b5", "/opt/ombrixrest/vital/"},
        {"fea0", "/opt/wrmdv/vital/"},
    };
    return table;
}

// An id of four characters or fewer is used whole. The lookup is case-sensitive, so an id ending
// in 00B5 does not match the entry 00b5.
std::string suffixOf(const zqsrv::String& hostAppId)
{
    const std::string id = hostAppId.ToStdString();
    return id.size() <= 4 ? id : id.substr(id.size() - 4);
}

// Closes a descriptor on every road out.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        // A failed open leaves -1 here, and there is then nothing to close.
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor number twice, the second time perhaps after it had
    // been reused.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Replaces the file at path with the bytes through the one atomic writer (a 0600
// temporary file beside it, synced and renamed over it), then gives the new file the
// old one's owner. The old file stays whole until the rename. 0 or -58.
int replaceFile(const std::string& path, const ByteVector& bytes, const OperationLog& log)
{
    struct stat old
    {
    };
    // The owner has to be read before the write, because the rename puts a new file in place that
    // belongs to the writer.
    const bool hadOwner = ::stat(path.c_str(), &old) == 0;
    std::string error;
    if (!CAtomicFile::write(path, bytes.data(), bytes.size(), S_IRUSR | S_IWUSR, error)) {
        log(kLogError, "ZQSRV_RC_VitalFileWriteFailed: ", error.c_str());
        return ZQSRV_RC_VitalFileWriteFailed;
    }
    const bool sameOwner = !hadOwner || (old.st_uid == ::geteuid() && old.st_gid == ::getegid());
    // A file of user 1000 rewritten by a process running as user 0 is handed back to 1000 here.
    // With no old file, or with the same user and group, there is nothing to change. A failed
    // chown is just a warning, because the new contents are already in place.
    if (!sameOwner && ::chown(path.c_str(), old.st_uid, old.st_gid) != 0) {
        log(kLogWarning, "The vital file keeps the owner of the writer: ", std::strerror(errno));
    }
    return ZQSRV_RC_Success;
}

// Anything but a regular file at the vital file's name is refused as the store's
// failures are (-35), with one line for the administrator.
int refuseIrregular(const zqsrv::String& path, const OperationLog& log)
{
    // The detail goes to two logs: the operation's own, and the general one with the path, so that
    // the file can be found.
    log(kLogError, "The vital file is not a regular file");
    zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR, "The app-token file %s is not a regular file; it is not used", path.Text());
    return ZQSRV_RC_ExceptionCaught;
}

// The decrypted token, wiped when it goes.
struct PlainToken
{
    // The callers below use it for the encrypted form of a token, on its way between the blob and
    // transform.
    ByteVector bytes;
    ~PlainToken() { WipeBytes(bytes); }
};

} // namespace

TPMUtilityCFGImpl::TPMUtilityCFGImpl() = default;

TPMUtilityCFGImpl::~TPMUtilityCFGImpl() = default;

// The path is cleared first and stays empty for an unknown id. That empty path is the sole sign of
// failure, and IsValidFilePath turns it down.
void TPMUtilityCFGImpl::GetVitalFilePath(const zqsrv::String& hostAppId, zqsrv::String& path) const
{
    const OperationLog log(hostAppId, kModule, "GetVitalFilePath");
    path.Clear();
    const auto found = vitalDirectories().find(suffixOf(hostAppId));
    if (found == vitalDirectories().end()) {
        log(kLogError, "Vital Path Mapping Not Found for hostApp");
        return;
    }
    path = zqsrv::String::FromStdString(CRootPath::path(found->second + kAppTokenFileName));
}

// True means just that something exists at the path: stat follows links and accepts directories
// and devices as well. ReadVitalFile and WriteVitalFile therefore check the file type themselves
// afterwards.
bool TPMUtilityCFGImpl::IsValidFilePath(const zqsrv::String& hostAppId, const zqsrv::String& path) const
{
    const OperationLog log(hostAppId, kModule, "IsValidFilePath");
    if (path.IsEmpty()) {
        log(kLogError, "FilePath is empty");
        return false;
    }
    log(kLogInfo, "File Path is: ", path.Text());
    struct stat st
    {
    };
    return ::stat(path.Text(), &st) == 0;
}

// Returns the raw bytes of the file, or a non-zero code. An empty file is a success with no bytes,
// which FetchBlob takes as no record yet.
int TPMUtilityCFGImpl::ReadVitalFile(const zqsrv::String& hostAppId, ByteVector& bytes) const
{
    const OperationLog log(hostAppId, kModule, "ReadVitalFile");
    try {
        bytes.clear();
        zqsrv::String path;
        GetVitalFilePath(hostAppId, path);
        if (!IsValidFilePath(hostAppId, path)) {
            log(kLogError, "TPM_InvalidVitalFilePath");
            return ZQSRV_RC_InvalidVitalFilePath;
        }
        // Opened so that nothing planted at the name (a FIFO, a device, a link) can
        // block the open or lead elsewhere; only a regular file is read.
        Descriptor fd(::open(path.Text(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
        // With O_NOFOLLOW, a link at the last part of the path makes open fail with ELOOP. errno
        // is tested before anything is logged, because a later call may overwrite it.
        if (fd.get() < 0 && errno == ELOOP) {
            return refuseIrregular(path, log);
        }
        if (fd.get() < 0) {
            log(kLogError, "TPM_VitalFileOpenFailed");
            return ZQSRV_RC_VitalFileOpenFailed;
        }
        struct stat st
        {
        };
        // Asking the open descriptor rather than the path ties the type and size to the very file
        // that is read, even if the name has been given to another file since.
        if (::fstat(fd.get(), &st) != 0) {
            log(kLogError, "Unable to Determine fileSize: TPM_VitalFileReadFailed");
            return ZQSRV_RC_VitalFileReadFailed;
        }
        if (!S_ISREG(st.st_mode)) {
            return refuseIrregular(path, log);
        }
        // One byte past the longest acceptable record is enough to refuse a longer file.
        const size_t wanted = static_cast<size_t>(st.st_size) > AppTokenFixedBlob::kMaxFileSize
                                  ? AppTokenFixedBlob::kMaxFileSize + 1
                                  : static_cast<size_t>(st.st_size);
        bytes.resize(wanted);
        size_t done = 0;
        // read may deliver less than asked for: with 100 bytes wanted, a first read of 60 leaves
        // done at 60 and the next asks for 40. A signal that interrupts the read just repeats it.
        while (done < wanted) {
            const ssize_t n = ::read(fd.get(), bytes.data() + done, wanted - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero here means that the file became shorter after its size was taken. The part
            // already read is wiped, and the caller gets a failure, not a cut-off record.
            if (n <= 0) {
                WipeBytes(bytes);
                bytes.clear();
                log(kLogError, "Read Blob Failed: TPM_VitalFileReadFailed");
                return ZQSRV_RC_VitalFileReadFailed;
            }
            done += static_cast<size_t>(n);
        }
        return ZQSRV_RC_Success;
    } catch (const std::exception& e) {
        log(kLogError, "Generic Exception ", e.what());
    } catch (...) {
        log(kLogError, "Unknown Exception ");
    }
    return ZQSRV_RC_ExceptionCaught;
}

// Replaces the contents of a vital file that already exists; it does not create one, since a
// missing file fails the path check.
int TPMUtilityCFGImpl::WriteVitalFile(const zqsrv::String& hostAppId, const ByteVector& bytes) const
{
    const OperationLog log(hostAppId, kModule, "WriteVitalFile");
    try {
        zqsrv::String path;
        GetVitalFilePath(hostAppId, path);
        if (!IsValidFilePath(hostAppId, path)) {
            log(kLogError, "TPM_InvalidVitalFilePath");
            return ZQSRV_RC_InvalidVitalFilePath;
        }
        struct stat st
        {
        };
        // lstat looks at the name itself, not at what a link leads to. The rename in replaceFile
        // would put a regular file in place of the link and leave the link's target as it was, so
        // a link is refused here.
        if (::lstat(path.Text(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return refuseIrregular(path, log);
        }
        return replaceFile(path.ToStdString(), bytes, log);
    } catch (const std::exception& e) {
        log(kLogError, "Generic Exception ", e.what());
    } catch (...) {
        log(kLogError, "Unknown Exception");
    }
    return ZQSRV_RC_ExceptionCaught;
}

// Has three outcomes: a non-zero code on failure, 0 with found false for an empty file, and 0 with
// found true once the blob is parsed. The blob should be used just in the last case, or be
// initialized first as SaveAppToken does.
int TPMUtilityCFGImpl::FetchBlob(const zqsrv::String& hostAppId, AppTokenFixedBlob& blob, bool& found) const
{
    const OperationLog log(hostAppId, kModule, "FetchBlob");
    try {
        found = false;
        ByteVector file;
        const int rc = ReadVitalFile(hostAppId, file);
        if (rc != 0) {
            log(kLogError, "ReadVitalFile Failed");
            return rc;
        }
        if (file.empty()) {
            return ZQSRV_RC_Success;
        }
        const bool parsed = blob.ParseFixedBlob(hostAppId, file);
        // Wiped before the result is looked at, so that a record that fails to parse is cleared as
        // well.
        WipeBytes(file);
        if (!parsed) {
            log(kLogError, "TPM_ParseBlobError");
            return ZQSRV_RC_ParseBlobFailed;
        }
        found = true;
        return ZQSRV_RC_Success;
    } catch (...) {
        return ZQSRV_RC_ExceptionCaught;
    }
}

// Fills a form and runs EncryptDecrypt on it. output is written on success alone, so a failure
// leaves the caller's value as it was. The detailed status is dropped here, and the callers report
// ZQSRV_RC_EncryptDecryptFailed instead.
bool TPMUtilityCFGImpl::transform(const zqsrv::String& hostAppId, const AppTokenFixedBlob& blob, const ByteVector& iv,
                                  const ByteVector& salt, const ByteVector& input, bool encrypt, ByteVector& output)
{
    EncryptDecryptResponseForm cipher;
    cipher.hostAppId = hostAppId;
    cipher.key = blob.GetAESKey();
    cipher.iv = iv;
    cipher.salt = salt;
    cipher.input = input;
    cipher.encrypt = encrypt;
    EncryptDecrypt(cipher);
    if (cipher.status != 0) {
        return false;
    }
    output = cipher.output;
    return true;
}

// On false the status and the log line are already set, so the caller just returns. The IV is
// passed in because current and pending tokens use different ones.
bool TPMUtilityCFGImpl::encryptToken(SaveAppTokenRespForm& form, const AppTokenFixedBlob& blob, const ByteVector& iv,
                                     ByteVector& encrypted, const OperationLog& log)
{
    if (transform(form.hostAppId, blob, iv, form.salt, form.token, true, encrypted)) {
        return true;
    }
    form.status = ZQSRV_RC_EncryptDecryptFailed;
    log(kLogError, "TPM_EncryptDecryptFailed");
    return false;
}

// Turns the code and flag of FetchBlob into one of three results. Failed has already put its code
// in form.status; Empty and Record leave the status for the caller to set.
TPMUtilityCFGImpl::Fetched TPMUtilityCFGImpl::fetchFor(TPMResponseForm& form, AppTokenFixedBlob& blob,
                                                       const OperationLog& log) const
{
    bool found = false;
    const int rc = FetchBlob(form.hostAppId, blob, found);
    if (rc != 0) {
        form.status = rc;
        log(kLogError, "FetchBlob failed");
        return Fetched::Failed;
    }
    return found ? Fetched::Record : Fetched::Empty;
}

// Encrypts the token, puts it in the blob under the host app id and writes the file. Until
// WriteVitalFile is reached the changes are in memory alone, so an earlier return leaves the file
// as it was.
void TPMUtilityCFGImpl::SaveAppToken(SaveAppTokenRespForm& form)
{
    const OperationLog log(form.hostAppId, kModule, "SaveAppToken");
    try {
        AppTokenFixedBlob blob;
        const Fetched fetched = fetchFor(form, blob, log);
        if (fetched == Fetched::Failed) {
            return;
        }
        // The TPM is needed just for the first token in a file. Later saves find a record and go
        // on with the IV and key stored in it, which the tokens already there depend on.
        if (fetched == Fetched::Empty) {
            ByteVector iv;
            ByteVector key;
            DrawIvAndKey(form.hostAppId, iv, key);
            const bool made = blob.Initialize(form.hostAppId, iv, key);
            // Both are wiped before the result is checked, so the failure return does not leave
            // them in memory.
            WipeBytes(iv);
            WipeBytes(key);
            if (!made) {
                form.status = ZQSRV_RC_GeneralFailure;
                log(kLogError, "Init Blob Initialize Failed");
                return;
            }
        }
        PlainToken encrypted;
        if (!encryptToken(form, blob, blob.GetIV(), encrypted.bytes, log)) {
            return;
        }
        // This changes the blob in memory; the file follows below, after the pending token has
        // been cleared, so both changes reach the disk in one write.
        int rc = blob.SetAppToken(form.hostAppId, encrypted.bytes);
        if (rc != 0) {
            form.status = rc;
            log(kLogError, "SetAppToken Failed");
            return;
        }
        // The token saved is the one the controller holds: a renewal in flight is settled.
        blob.ClearPendingToken(form.hostAppId);
        rc = WriteVitalFile(form.hostAppId, blob.FileBytes());
        if (rc != 0) {
            form.status = rc;
            log(kLogError, "WriteVitalFile Failed");
            return;
        }
        form.status = ZQSRV_RC_Success;
        log(kLogInfo, "Success");
    } catch (const std::exception& e) {
        // An exception out of DrawIvAndKey can leave the TPM connected and the semaphore held, so
        // both are given up here. Without a connection the call merely logs a warning.
        DisconnectTPM(form.hostAppId);
        form.status = ZQSRV_RC_ExceptionCaught;
        log(kLogError, "Generic Exception ", e.what());
    } catch (...) {
        DisconnectTPM(form.hostAppId);
        log(kLogError, "Unknown Exception");
    }
}

// Shared frame for the operations that need an existing record: it fetches the blob, runs
// withRecord on it and turns exceptions into a status. withRecord returns nothing and has to set
// form.status itself. emptyStatus is the answer for an empty file, 0 where having no tokens is a
// normal result and an error code where it is not.
template <class Operation>
void TPMUtilityCFGImpl::onRecord(TPMResponseForm& form, const char* operation, Operation withRecord, int emptyStatus)
{
    const OperationLog log(form.hostAppId, kModule, operation);
    try {
        AppTokenFixedBlob blob;
        const Fetched fetched = fetchFor(form, blob, log);
        // Fetched::Failed has no branch because fetchFor has already set the status and logged it.
        if (fetched == Fetched::Empty) {
            form.status = emptyStatus;
            log(emptyStatus == 0 ? kLogInfo : kLogError, "No Blob Found!");
        } else if (fetched == Fetched::Record) {
            withRecord(blob, log);
        }
    } catch (const std::exception& e) {
        form.status = ZQSRV_RC_ExceptionCaught;
        log(kLogError, "Generic Exception ", e.what());
    } catch (...) {
        form.status = ZQSRV_RC_ExceptionCaught;
        log(kLogError, "Unknown Exception");
    }
}

// Reverses SaveAppToken: takes the encrypted bytes from the blob and decrypts them with the same
// IV and key. form.salt has to be the one given when saving, as it goes into the cipher key.
void TPMUtilityCFGImpl::RetrieveAppToken(RetrieveAppTokenRespForm& form)
{
    onRecord(form, "RetrieveAppToken", [&](const AppTokenFixedBlob& blob, const OperationLog& log) {
        PlainToken encrypted;
        const int rc = blob.GetAppToken(form.hostAppId, encrypted.bytes);
        if (rc != 0) {
            form.status = rc;
            log(kLogError, "GetAppToken Failed!");
            return;
        }
        // form.token is the output argument, and transform leaves it untouched on failure, so a
        // caller has to go by found and status.
        if (!transform(form.hostAppId, blob, blob.GetIV(), form.salt, encrypted.bytes, false, form.token)) {
            form.found = false;
            form.status = ZQSRV_RC_EncryptDecryptFailed;
            log(kLogError, "EncryptDecrypt Failed!");
            return;
        }
        form.found = true;
        form.status = ZQSRV_RC_Success;
        log(kLogInfo, "Success");
    });
}

void TPMUtilityCFGImpl::RemoveAppToken(RemoveAppTokenRespForm& form)
{
    onRecord(form, "RemoveAppToken", [&](AppTokenFixedBlob& blob, const OperationLog& log) {
        // Removing an id that is not there is a success and does not rewrite the file, so a
        // repeated removal does no harm.
        if (!blob.AppIdExists(form.hostAppId)) {
            form.status = ZQSRV_RC_Success;
            log(kLogInfo, "App Id not present in Blob");
            return;
        }
        blob.ClearAppId(form.hostAppId);
        // The whole record is written again, so ids that remain in the blob stay in the file.
        const int rc = WriteVitalFile(form.hostAppId, blob.FileBytes());
        if (rc != 0) {
            form.status = rc;
            log(kLogError, "WriteVitalFile failed");
            return;
        }
        form.status = ZQSRV_RC_Success;
        log(kLogInfo, "Success");
    });
}

// On an empty file the lambda does not run, and appIds is left as the caller passed it in.
void TPMUtilityCFGImpl::GetAppIdsInBlob(TPMResponseForm& form, std::vector<zqsrv::String>& appIds)
{
    onRecord(form, "GetAppIdsInBlob", [&](const AppTokenFixedBlob& blob, const OperationLog& log) {
        form.status = blob.GetAppIdsInBlob(form.hostAppId, appIds);
        log(form.status == 0 ? kLogInfo : kLogError, form.status == 0 ? "Success" : "GetAppIdsInBlob failed!");
    });
}

// Stores a second token for an id that already has a current one, without touching the current
// one. It stays until SaveAppToken clears it.
void TPMUtilityCFGImpl::SavePendingAppToken(SaveAppTokenRespForm& form)
{
    const auto keep = [&](AppTokenFixedBlob& blob, const OperationLog& log) {
        if (!blob.AppIdExists(form.hostAppId)) {
            form.status = ZQSRV_RC_AppIdNotFoundInBlob;
            log(kLogError, "TPM_AppIdNotFoundInBlob");
            return;
        }
        PlainToken encrypted;
        // The pending token has its own IV, and RetrievePendingAppToken has to use the same one to
        // get the token back.
        if (!encryptToken(form, blob, blob.GetPendingIV(), encrypted.bytes, log)) {
            return;
        }
        // The file is written only if the blob took the token. rc then carries the first failure,
        // whichever of the two steps it came from, to the status and the log.
        int rc = blob.SetPendingToken(form.hostAppId, encrypted.bytes);
        if (rc == 0) {
            rc = WriteVitalFile(form.hostAppId, blob.FileBytes());
        }
        form.status = rc;
        log(rc == 0 ? kLogInfo : kLogError, rc == 0 ? "Success" : "SavePendingAppToken failed");
    };
    // A pending token needs the id's current one beside it: an empty file has none.
    onRecord(form, "SavePendingAppToken", keep, ZQSRV_RC_AppIdNotFoundInBlob);
}

void TPMUtilityCFGImpl::RetrievePendingAppToken(RetrieveAppTokenRespForm& form)
{
    onRecord(form, "RetrievePendingAppToken", [&](const AppTokenFixedBlob& blob, const OperationLog& log) {
        PlainToken encrypted;
        // The answer is prepared before the lookup: having no pending token is a normal result,
        // reported as status 0 with found false. Callers therefore have to check found as well as
        // the status.
        form.found = false;
        form.status = ZQSRV_RC_Success;
        if (blob.GetPendingToken(form.hostAppId, encrypted.bytes) != 0) {
            log(kLogInfo, "No pending token");
            return;
        }
        // found is still false at this point, so a failed decryption has just the status left to
        // change.
        if (!transform(form.hostAppId, blob, blob.GetPendingIV(), form.salt, encrypted.bytes, false, form.token)) {
            form.status = ZQSRV_RC_EncryptDecryptFailed;
            log(kLogError, "EncryptDecrypt Failed!");
            return;
        }
        form.found = true;
        log(kLogInfo, "Success");
    });
}

} // namespace VNIC
} // namespace Ombrix
