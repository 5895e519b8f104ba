#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace zqsrv {

// Byte-counted text. The text may hold NUL bytes; operations go by length.
// Capacity 0 means the text is not owned (borrowed caller text or the shared
// empty text): it is never written or freed, and is copied before any change.
// Owned storage always holds a NUL after the last character.
class String
{
public:
    // Returned by a search that finds nothing; as a count it means "to the end".
    static constexpr uint32_t npos = 2147483647u;

    String();
    String(const char* text); // NOLINT: literals convert, as in the C interface
    String(const String& other);
    String(String&& other) noexcept;
    // Empty, with exact room for count characters.
    explicit String(uint32_t count);
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text);

    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }
    const char* Text() const { return m_text; }
    const char* c_str() const { return m_text; }
    char operator[](uint32_t index) const { return m_text[index]; }
    // Writable text (made owned first); null while the string has no storage.
    char* Data();
    std::string ToStdString() const { return std::string(m_text, m_length); }
    static String FromStdString(const std::string& text);

    // Empties this string, then exchanges both strings' fields.
    void Swap(String& other);
    // Borrows a NUL-terminated text without copying it.
    void Attach(const char* text);

    void Reserve(uint32_t count, bool exact = false);
    void SetLength(uint32_t count, bool exact = false);
    void Resize(uint32_t count);
    void Clear();
    void MakeOwned();
    // Overwrites owned text with zeros, then clears; for texts that held secrets.
    void WipeAndClear();

    void Assign(const char* bytes, uint32_t count);
    void Assign(const char* text);
    void Assign(const String& other);
    // As Assign, but a null, empty or NUL-led input gives the empty string.
    void AssignText(const char* bytes, uint32_t count);

    void Append(const char* bytes, uint32_t count);
    void Append(const char* text);
    void Append(const String& other);
    void AppendChar(char c);
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    static String FromFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

    String Mid(uint32_t position, uint32_t count = npos) const;
    String Right(uint32_t count) const;

    uint32_t Find(char c, uint32_t start = 0) const;
    uint32_t Find(const char* text, uint32_t start = 0) const;
    uint32_t ReverseFind(char c, uint32_t start = npos) const;
    uint32_t FindOneOf(const char* set, uint32_t start = 0) const;
    uint32_t FindLastOneOf(const char* set, uint32_t start = npos) const;

    void Delete(uint32_t position, uint32_t count = 1);
    // Replaces every occurrence; returns the number of replacements.
    uint32_t Replace(const char* oldText, const char* newText);

    // Drop trailing NULs and white space; Trim also leading white space.
    void TrimRight();
    void Trim();

    int CompareNoCase(const char* text) const;
    int CompareNoCase(const String& other) const;
    bool Equals(const char* text) const;
    bool Equals(const String& other) const;

    // The text read as a decimal number into value (leading white space and a
    // sign allowed; no digits give 0). 0 when the whole text is a decimal int,
    // non-zero otherwise.
    int ToInt(int& value) const;

private:
    void setEmpty();
    void formatArgs(const char* format, va_list args);

    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    char* m_text;
};

String operator+(const String& left, const char* right);
String operator+(const char* left, const String& right);
String operator+(const String& left, const String& right);

// The same scheme with 32-bit characters.
class WString
{
public:
    WString();
    WString(const wchar_t* text); // NOLINT
    WString(const WString& other);
    WString(WString&& other) noexcept;
    // count "0" characters (none for a count below 1).
    explicit WString(int count);
    // One character per byte.
    explicit WString(const std::vector<uint8_t>& bytes);
    ~WString();
    WString& operator=(const WString& other);
    WString& operator=(WString&& other) noexcept;

    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    const wchar_t* Text() const { return m_text; }
    wchar_t* Data();

    void Attach(const wchar_t* text);
    void Reserve(uint32_t count, bool exact = false);
    void SetLength(uint32_t count, bool exact = false);
    void Resize(uint32_t count);
    // A null, empty or zero-led input gives the empty string.
    void Assign(const wchar_t* units, uint32_t count);
    void MakeOwned();

private:
    void setEmpty();

    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    wchar_t* m_text;
};

static_assert(sizeof(wchar_t) == 4, "wide strings hold 32-bit characters");

} // namespace zqsrv
