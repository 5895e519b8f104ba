/*
 * Loads whole files into memory, cuts text into lines and name/value pairs, lists directories by
 * pattern and takes path text apart or joins it. Both loaders size the open stream first, refuse
 * more than kMaxFileDataSize and put zero bytes behind the data, so the contents can be read as C
 * text. TextFileReader hands out pointers into its own block and writes zeros into it, so Load has
 * to come before ReadLine, and a line lasts only until Close or the next Load. Most Path functions
 * work on the text alone; a few ask the file system or the current directory.
 */
#include "zqfile.h"

#include "crootpath.h"
#include "zqdebuglog.h"
#include "zqmemory.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zqsrv {

namespace {

// Size of an open stream by seeking to its end; -1 when it cannot be told.
int64_t streamSize(FILE* f)
{
    if (::fseeko(f, 0, SEEK_END) != 0) {
        return -1;
    }
    const off_t size = ::ftello(f);
    // The stream has to be back at its start, because the callers read from the current position
    // right after this call.
    if (size < 0 || ::fseeko(f, 0, SEEK_SET) != 0) {
        return -1;
    }
    return static_cast<int64_t>(size);
}

// Shared by both FileData loads. Without append the buffer is emptied before the path is even
// checked, so a failed load never leaves old contents; with append the bytes already held stay in
// front, whether or not the load succeeds.
bool readFileInto(const char* path, const char* mode, Buffer& buffer, bool append)
{
    if (!append) {
        buffer.SetLength(0);
    }
    if (path == nullptr || *path == '\0') {
        return false;
    }
    FILE* f = std::fopen(path, mode);
    if (f == nullptr) {
        DebugPrint(ZQ_DBG_ERROR, "FileData::Load: Can't open %s\n", path);
        return false;
    }
    const int64_t size = streamSize(f);
    const uint64_t held = buffer.Length();
    // The limit covers the total, so repeated appends cannot grow the buffer past it either.
    if (size < 0 || static_cast<uint64_t>(size) + held > kMaxFileDataSize) {
        DebugPrint(ZQ_DBG_ERROR, "FileData::Load: %s is too large or cannot be sized\n", path);
        std::fclose(f);
        return false;
    }
    buffer.Reserve(held + static_cast<uint64_t>(size) + 2, true);
    const size_t got = std::fread(buffer.Data() + held, 1, static_cast<size_t>(size), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        buffer.SetLength(held);
        return false;
    }
    // The two zeros lie behind the length set next: with 5 bytes held and 10 read they go to
    // offsets 15 and 16, and the length becomes 15. The reservation above adds 2 for them.
    buffer.Data()[held + got] = 0;
    buffer.Data()[held + got + 1] = 0;
    buffer.SetLength(held + got);
    return true;
}

bool isSpace(char c)
{
    // The cast matters: std::isspace is undefined for negative values, which a signed char gives
    // for bytes from 0x80 up.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

String fromBytes(const char* bytes, size_t n)
{
    String s;
    s.Assign(bytes, static_cast<uint32_t>(n));
    return s;
}

} // namespace

bool TextFileReader::Load(const char* path)
{
    // Dropping the old text first means a failed load leaves the reader empty, and ReadLine then
    // returns null.
    Close();
    if (path == nullptr) {
        return false;
    }
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    const int64_t size = streamSize(f);
    if (size < 0 || static_cast<uint64_t>(size) > kMaxFileDataSize) {
        std::fclose(f);
        return false;
    }
    char* data = static_cast<char*>(MallocOrThrow(static_cast<size_t>(size) + 1));
    const size_t got = std::fread(data, 1, static_cast<size_t>(size), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::free(data);
        return false;
    }
    data[got] = '\0';
    m_data = data;
    // The end follows the bytes really read, which may be fewer than the size measured before.
    m_end = data + got;
    m_position = data;
    return true;
}

// Returns the next line in place, or null at the end; a blank line is an empty text, not null.
// Only LF ends a line, while a CR just becomes a zero, so "ab\r\n" gives "ab". A last line without
// LF ends at the zero that Load put behind the data.
char* TextFileReader::ReadLine()
{
    if (m_data == nullptr || m_position >= m_end) {
        return nullptr;
    }
    char* start = m_position;
    while (m_position < m_end) {
        const char c = *m_position;
        if (c == '\r') {
            *m_position++ = '\0';
        } else if (c == '\n') {
            *m_position++ = '\0';
            break;
        } else {
            ++m_position;
        }
    }
    return start;
}

// Cuts the line at the first separator and trims both halves by writing zeros into it: " key = a=b
// " with '=' gives "key" and "a=b". The results point into the line. On false neither output is
// set; an empty name or value still counts as success.
bool TextFileReader::Split(char* line, char** name, char** value, char separator)
{
    if (line == nullptr) {
        return false;
    }
    while (*line != '\0' && isSpace(*line)) {
        ++line;
    }
    if (*line == '\0') {
        return false;
    }
    char* sep = std::strchr(line, separator);
    if (sep == nullptr) {
        return false;
    }
    *sep = '\0';
    char* nameEnd = sep;
    while (nameEnd > line && isSpace(nameEnd[-1])) {
        *--nameEnd = '\0';
    }
    char* v = sep + 1;
    while (*v != '\0' && isSpace(*v)) {
        ++v;
    }
    char* valueEnd = v + std::strlen(v);
    while (valueEnd > v && isSpace(valueEnd[-1])) {
        *--valueEnd = '\0';
    }
    if (name != nullptr) {
        *name = line;
    }
    if (value != nullptr) {
        *value = v;
    }
    return true;
}

void TextFileReader::Close()
{
    SafeFree(m_data);
    // ReadLine tests m_data, so clearing the pointers makes a call after Close return null instead
    // of touching freed memory.
    m_data = nullptr;
    m_end = nullptr;
    m_position = nullptr;
}

FileData::FileData(const char* mode) : m_mode(mode != nullptr && *mode != '\0' ? mode : "rb") {}

bool FileData::Load(const char* path)
{
    return readFileInto(path, m_mode.Text(), m_buffer, false);
}

bool FileData::LoadAndAppend(const char* path)
{
    return readFileInto(path, m_mode.Text(), m_buffer, true);
}

// Only the part after the last slash is a pattern; the directory is taken literally, and a pattern
// without a slash gives an empty list. Matching ignores case, and subdirectories are listed too.
// The elements are Strings, so the caller releases the list with ArrayFree<String>, as
// GetFirstFile does.
Buffer GetFileList(const char* pattern)
{
    Buffer list;
    String directory;
    String file;
    Path::SplitPath(pattern, directory, file);
    if (directory.IsEmpty()) {
        return list;
    }
    DIR* dir = ::opendir(directory.Text());
    if (dir == nullptr) {
        return list;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (::fnmatch(file.Text(), entry->d_name, FNM_CASEFOLD) == 0) {
            ArrayAppend<String>(list, Path::Combine(directory.Text(), entry->d_name));
        }
    }
    ::closedir(dir);
    return list;
}

String GetFirstFile(const char* pattern)
{
    Buffer list = GetFileList(pattern);
    String first;
    if (ArrayCount<String>(list) > 0) {
        // The text is copied out before the list that holds it is freed.
        first = *ArrayAt<String>(list, 0);
    }
    ArrayFree<String>(list);
    return first;
}

String GenerateTempFileName()
{
    static std::atomic<long> counter{0};
    std::string templ = CRootPath::path("/tmp/zqxXXXXXX");
    // mkstemp writes the chosen name over the X characters, so it needs a writable copy with its
    // own terminator.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) {
        ::close(fd);
        // The empty file made by mkstemp stays on disk and keeps the name taken; removing it is up
        // to the caller.
        return String(name.data());
    }
    // The fallback is just a relative name, first "zqx000000.tmp", and no file is created for it.
    return String::FromFormat("zqx%06ld.tmp", counter++);
}

String GetApplicationPath()
{
    return String();
}

String GetApplicationDirectory()
{
    return String(".");
}

String GetApplicationFile(const char* name)
{
    return Path::Combine(GetApplicationDirectory().Text(), name);
}

namespace Path {

bool IsAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

bool Exists(const char* path)
{
    // stat follows symbolic links, so a link whose target is gone counts as not existing.
    struct stat st
    {
    };
    return path != nullptr && ::stat(path, &st) == 0;
}

bool IsFile(const char* path)
{
    struct stat st
    {
    };
    return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const char* path)
{
    struct stat st
    {
    };
    return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The last of the characters ". : / \" decides: "a.tar.gz" has an extension, "dir.d/file" has none
// because the slash comes after the dot.
bool HasExtension(const char* path)
{
    if (path == nullptr) {
        return false;
    }
    const char* last = std::strpbrk(path, ".:/\\");
    for (const char* p = last; p != nullptr; p = std::strpbrk(p + 1, ".:/\\")) {
        last = p;
    }
    return last != nullptr && *last == '.';
}

// The directory keeps its slash: "/etc/hosts" gives "/etc/" and "hosts", and "/etc/" gives an
// empty file name. Both outputs are cleared before the path is read, so it must not point into
// either of them.
void SplitPath(const char* path, String& directory, String& file)
{
    directory.Clear();
    file.Clear();
    if (path == nullptr) {
        return;
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        file.Assign(path);
        return;
    }
    directory = fromBytes(path, static_cast<size_t>(slash - path) + 1);
    file.Assign(slash + 1);
}

String GetDirectoryName(const char* path)
{
    String directory;
    String file;
    SplitPath(path, directory, file);
    return directory;
}

String GetFileName(const char* path)
{
    String directory;
    String file;
    SplitPath(path, directory, file);
    return file;
}

String GetFileNameWithoutExtension(const char* path)
{
    String file = GetFileName(path);
    const uint32_t dot = file.ReverseFind('.');
    if (dot == String::npos) {
        return file;
    }
    return file.Mid(0, dot); // a hidden name (".x") gives the empty text
}

String GetExtension(const char* path)
{
    const String file = GetFileName(path);
    const uint32_t dot = file.ReverseFind('.');
    if (dot == String::npos) {
        return String();
    }
    return file.Mid(dot + 1);
}

// The dot of the new extension is optional: "log" and ".log" both turn "a/b.txt" into "a/b.log". A
// null or empty extension just removes the old one.
String ChangeExtension(const char* path, const char* extension)
{
    String result(path);
    if (HasExtension(path)) {
        result = result.Mid(0, result.ReverseFind('.'));
    }
    if (extension != nullptr && *extension != '\0') {
        if (*extension == '.') {
            ++extension;
        }
        result.AppendChar('.');
        result.Append(extension);
    }
    return result;
}

String Combine(uint32_t count, const char* const* parts)
{
    String result;
    if (parts == nullptr || count == 0) {
        return result;
    }
    uint32_t first = 0;
    uint64_t total = 0;
    // Searching from the back finds the last absolute part, which discards all parts before it:
    // "a", "/b", "c" give "/b/c". The total counts one possible slash for each part it sees.
    for (uint32_t i = count; i-- > 0;) {
        if (parts[i] != nullptr && *parts[i] != '\0') {
            total += std::strlen(parts[i]) + 1;
            if (IsAbsolute(parts[i])) {
                first = i;
                break;
            }
        }
    }
    result.Reserve(static_cast<uint32_t>(total));
    for (uint32_t i = first; i < count; ++i) {
        if (parts[i] == nullptr || *parts[i] == '\0') {
            continue;
        }
        if (!result.IsEmpty()) {
            const char last = result[result.Length() - 1];
            if (last != '/' && last != ':' && last != '\\') {
                result.AppendChar('/');
            }
        }
        result.Append(parts[i]);
    }
    return result;
}

String Combine(const char* first, const char* second)
{
    const char* parts[] = {first, second};
    return Combine(2, parts);
}

// Only puts the current directory in front; "." and ".." stay in the text. If that directory
// cannot be read, the path comes back unchanged.
String GetFullPath(const char* path)
{
    if (path == nullptr) {
        return String();
    }
    if (IsAbsolute(path)) {
        return String(path);
    }
    char cwd[4096];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
        return String(path);
    }
    return Combine(cwd, path);
}

// Resolves "." and ".." by text alone, without looking at symbolic links: "/a/./b/../c/" becomes
// "/a/c". A ".." with nothing left to remove is dropped, so the result never climbs above the
// root.
String Normalize(const char* path)
{
    const String full = GetFullPath(path);
    const bool absolute = IsAbsolute(full.Text());
    std::vector<std::string> segments;
    const std::string text = full.ToStdString();
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t next = text.find('/', pos);
        if (next == std::string::npos) {
            next = text.size();
        }
        const std::string segment = text.substr(pos, next - pos);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        pos = next + 1;
    }
    String result;
    if (absolute) {
        result.AppendChar('/');
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            result.AppendChar('/');
        }
        result.Append(segments[i].c_str());
    }
    return result;
}

} // namespace Path

} // namespace zqsrv
