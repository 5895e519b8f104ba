/*
 * Reads a file whole into memory under a size bound, and copies one by way of that same bounded
 * read. A read opens the source through CFileCopy::openSource, which refuses links and special
 * files, then checks the size on the open descriptor. A copy first looks whether the target name
 * is taken, and hands the bytes to CAtomicFile only after a complete read.
 */
#include "cboundedfile.h"

#include "catomicfile.h"
#include "cfilecopy.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr size_t kReadPiece = 64 * 1024;

std::string tooLarge(size_t most)
{
    return "it is larger than " + std::to_string(most) + " bytes";
}

std::string failed(const char* what, int error)
{
    return std::string(what) + ": " + std::error_code(error, std::generic_category()).message();
}

// Up to most bytes of fd; a file that grows past the bound while it is read is as large
// as one that was larger from the start.
CBoundedFile::Outcome readAll(int fd, size_t most, std::string& bytes, std::string& why)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        why = failed("it cannot be read", errno);
        return CBoundedFile::Outcome::Failed;
    }
    // Spares reading a file already known to be too large. The check in the loop is still needed,
    // since the file may grow or report a size of 0.
    if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > most) {
        why = tooLarge(most);
        return CBoundedFile::Outcome::Refused;
    }
    std::string data;
    char piece[kReadPiece];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = failed("it cannot be read", errno);
            return CBoundedFile::Outcome::Failed;
        }
        if (n == 0) {
            break;
        }
        // Tested before the append, so data never holds more than most bytes; a file of exactly
        // most bytes passes.
        if (data.size() + static_cast<size_t>(n) > most) {
            why = tooLarge(most);
            return CBoundedFile::Outcome::Refused;
        }
        data.append(piece, static_cast<size_t>(n));
    }
    // Reached only at the end of the file, so the other outcomes leave the caller's bytes
    // untouched.
    bytes.swap(data);
    return CBoundedFile::Outcome::Done;
}

} // namespace

CBoundedFile::Outcome CBoundedFile::read(const std::string& path, size_t most, std::string& bytes, std::string& why,
                                         unsigned* mode)
{
    std::string refused;
    unsigned opened = 0;
    const int fd = CFileCopy::openSource(path, CFileCopy::Links::Refuse, &refused, &opened);
    if (fd < 0) {
        // Saved at once, because building the strings below may change errno.
        const int error = errno;
        if (!refused.empty()) {
            why = "it is " + refused;
            return Outcome::Refused;
        }
        if (error == ENOENT) {
            return Outcome::Missing;
        }
        why = failed("it cannot be opened", error);
        return Outcome::Failed;
    }
    const Outcome outcome = readAll(fd, most, bytes, why);
    ::close(fd);
    if (outcome == Outcome::Done && mode != nullptr) {
        *mode = opened;
    }
    return outcome;
}

CBoundedFile::Outcome CBoundedFile::copy(const std::string& source, const std::string& target, size_t most,
                                         std::string& why)
{
    struct stat st
    {
    };
    if (::lstat(target.c_str(), &st) == 0) {
        why = "the target is there already";
        return Outcome::Failed;
    }
    std::string bytes;
    unsigned mode = 0;
    const Outcome outcome = read(source, most, bytes, why, &mode);
    // read leaves why alone for a missing file, so the text is supplied here.
    if (outcome == Outcome::Missing) {
        why = "it is not there";
    }
    if (outcome != Outcome::Done) {
        return outcome;
    }
    std::string error;
    if (!CAtomicFile::write(target, bytes, static_cast<mode_t>(mode & 0777), error)) {
        why = error;
        return Outcome::Failed;
    }
    return Outcome::Done;
}
