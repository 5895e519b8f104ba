#pragma once

#include "zqbuffer.h"
#include "zqstring.h"

#include <cstdint>

namespace zqsrv {

// Files above this size are refused by both readers.
constexpr uint64_t kMaxFileDataSize = 134217728; // 128 MiB

// A whole text file in memory, read line by line.
class TextFileReader
{
public:
    TextFileReader() = default;
    ~TextFileReader() { Close(); }
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    bool Load(const char* path);
    // The next line (ending at its first CR or LF), or null at the end.
    char* ReadLine();
    // Splits a line in place at the separator into trimmed name and value.
    static bool Split(char* line, char** name, char** value, char separator = '=');
    void Close();

private:
    char* m_data = nullptr;
    char* m_end = nullptr;
    char* m_position = nullptr;
};

// A whole file in a Buffer, followed by two NUL bytes that are not counted.
class FileData
{
public:
    explicit FileData(const char* mode = "rb");

    bool Load(const char* path);
    // Appends after the bytes already held; the total stays within the limit.
    bool LoadAndAppend(const char* path);

    const Buffer& Data() const { return m_buffer; }
    Buffer& Data() { return m_buffer; }
    const uint8_t* Bytes() const { return m_buffer.Data(); }
    uint64_t Length() const { return m_buffer.Length(); }

private:
    Buffer m_buffer;
    String m_mode;
};

// Files of the pattern's directory whose names match its file part
// (fnmatch, case-insensitive), as a Buffer of String; free with ArrayFree<String>.
Buffer GetFileList(const char* pattern);
String GetFirstFile(const char* pattern);

// Creates a unique file below "/tmp" and returns its name; falls back to a
// name that is not created when that fails.
String GenerateTempFileName();

String GetApplicationPath();
String GetApplicationDirectory();
String GetApplicationFile(const char* name);

namespace Path {
bool IsAbsolute(const char* path);
bool Exists(const char* path);
bool IsFile(const char* path);
bool IsDirectory(const char* path);
bool HasExtension(const char* path);
void SplitPath(const char* path, String& directory, String& file);
String GetDirectoryName(const char* path);
String GetFileName(const char* path);
String GetFileNameWithoutExtension(const char* path);
String GetExtension(const char* path);
String ChangeExtension(const char* path, const char* extension);
String Combine(uint32_t count, const char* const* parts);
String Combine(const char* first, const char* second);
String GetFullPath(const char* path);
String Normalize(const char* path);
} // namespace Path

} // namespace zqsrv
