/*
 * Implements two growable text types, one of char and one of wchar_t, on the same scheme of
 * pointer, length and capacity. A capacity above zero means the object owns a heap block and must
 * free it; zero means the pointer is borrowed, either from a shared static empty text or from a
 * caller through Attach. Reserve is where blocks are allocated and grown, and setEmpty is the way
 * back to the shared text. Methods that edit text obtain an owned block first, so borrowed memory
 * is only read. The length excludes the terminator that follows the text.
 */
#include "zqstring.h"

#include "zqmemory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <strings.h>

namespace zqsrv {

namespace {

// Strings without text point here, so an empty object needs no heap block. It must not be freed or
// written to, which the zero capacity signals.
char gEmptyText[1] = {'\0'};
wchar_t gEmptyWide[1] = {L'\0'};

// Power of two just above the highest set bit, on 32 bits.
uint64_t powerAbove(uint64_t m)
{
    // m must not be 0, for which __builtin_clzll is undefined; both callers handle small sizes
    // before coming here. For m = 100 the highest set bit is 6 and the result is 128. An exact
    // power moves up as well, so 128 gives 256.
    int high = 63 - __builtin_clzll(m);
    // From bit 31 on, the next power would no longer fit in 32 bits, so the size is capped at the
    // largest 32-bit value.
    if (high >= 31) {
        return 4294967295ull;
    }
    return uint64_t(1) << (high + 1);
}

// m is a byte count that includes the terminator. Small requests are rounded up even when exact is
// set, so 21 bytes take a 32-byte block either way. For 101 bytes, exact gives 101 and growth
// gives 128.
uint64_t stringAllocation(uint64_t m, bool exact)
{
    if (m <= 15) {
        return 16;
    }
    if (m <= 31) {
        return 32;
    }
    if (m <= 47) {
        return 48;
    }
    if (m <= 63) {
        return 64;
    }
    return exact ? m : powerAbove(m);
}

// b is four bytes per unit, terminator included, so it comes in multiples of 4. Three units need
// 16 bytes and receive 32, which leaves room for seven units and a terminator.
uint64_t wideAllocation(uint64_t b, bool exact)
{
    if (b < 15) {
        return 16;
    }
    if (b <= 30) {
        return 32;
    }
    if (b < 47) {
        return 48;
    }
    if (b < 63) {
        return 64;
    }
    return exact ? b : powerAbove(b);
}

bool isBlank(char c)
{
    // The cast matters for bytes above 127: where char is signed they would be negative, and
    // isspace is undefined for those.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

String::String() : m_text(gEmptyText) {}

String::String(const char* text) : m_text(gEmptyText)
{
    if (text != nullptr && *text != '\0') {
        const size_t n = std::strlen(text);
        // The largest length accepted is one below the 32-bit maximum, so that length plus
        // terminator still fits in 32 bits.
        if (n > 0xFFFFFFFEu) {
            throw std::bad_alloc();
        }
        Reserve(static_cast<uint32_t>(n), true);
        std::memcpy(m_text, text, n);
        m_length = static_cast<uint32_t>(n);
        m_text[n] = '\0';
    }
}

// Makes an owned copy even when the other string only borrows its text. The length drives the
// copy, so embedded zero bytes are kept.
String::String(const String& other) : m_text(gEmptyText)
{
    if (other.m_length > 0) {
        Reserve(other.m_length, true);
        std::memcpy(m_text, other.m_text, other.m_length);
        m_length = other.m_length;
        m_text[m_length] = '\0';
    }
}

// Ownership travels with the capacity: an owned block changes hands, and attached text stays
// attached to the caller's memory.
String::String(String&& other) noexcept : m_length(other.m_length), m_capacity(other.m_capacity), m_text(other.m_text)
{
    // Without this reset both objects would free the same block.
    other.m_length = 0;
    other.m_capacity = 0;
    other.m_text = gEmptyText;
}

// Only reserves room; the length stays 0. The operator+ overloads use this to size the result once
// before appending.
String::String(uint32_t count) : m_text(gEmptyText)
{
    Reserve(count, true);
}

String::~String()
{
    if (m_capacity > 0) {
        std::free(m_text);
    }
}

String& String::operator=(const String& other)
{
    if (this != &other) {
        Assign(other);
    }
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        if (m_capacity > 0) {
            std::free(m_text);
        }
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        m_text = other.m_text;
        other.m_length = 0;
        other.m_capacity = 0;
        other.m_text = gEmptyText;
    }
    return *this;
}

String& String::operator=(const char* text)
{
    Assign(text);
    return *this;
}

// Releases the block instead of keeping it for reuse, and leaves attached text untouched in the
// caller's memory.
void String::setEmpty()
{
    if (m_capacity > 0) {
        std::free(m_text);
    }
    m_length = 0;
    m_capacity = 0;
    m_text = gEmptyText;
}

// Gives writable access, copying attached text first. The result is null when there is no text and
// no block, so callers must test it. A later call that grows or empties the string invalidates the
// pointer.
char* String::Data()
{
    MakeOwned();
    return m_capacity > 0 ? m_text : nullptr;
}

String String::FromStdString(const std::string& text)
{
    String s;
    if (text.size() > 0xFFFFFFFEu) {
        throw std::bad_alloc();
    }
    s.Assign(text.data(), static_cast<uint32_t>(text.size()));
    return s;
}

void String::Swap(String& other)
{
    if (this == &other) {
        return;
    }
    setEmpty();
    std::swap(m_length, other.m_length);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_text, other.m_text);
}

// Borrows the caller's text without copying it, so that memory must stay alive and unchanged until
// this string is emptied, reassigned or made owned. The const_cast only fits the field type; the
// zero capacity makes editing methods copy first.
void String::Attach(const char* text)
{
    setEmpty();
    if (text != nullptr && *text != '\0') {
        m_text = const_cast<char*>(text);
        m_length = static_cast<uint32_t>(std::strlen(text));
    }
}

// Makes room for count characters plus terminator and keeps the text. An existing block is never
// shrunk, except that a count of 0 frees it. With exact unset, larger sizes round up to a power of
// two, so repeated appends do not reallocate each time.
void String::Reserve(uint32_t count, bool exact)
{
    if (m_capacity >= count) {
        if (count == 0) {
            setEmpty();
        }
        return;
    }
    const uint64_t bytes = stringAllocation(uint64_t(count) + 1, exact);
    // The rounded size stops at 4294967295 bytes, one short of the longest count and its
    // terminator; a block that cannot hold them is refused rather than written past.
    if (bytes > 4294967295ull || bytes - 1 < count) {
        throw std::bad_alloc();
    }
    // Realloc is valid only for a block this object owns. Borrowed text is copied into a new block
    // instead, which is how attached text becomes owned.
    if (m_capacity > 0) {
        m_text = static_cast<char*>(ReallocOrThrow(m_text, bytes));
    } else {
        char* owned = static_cast<char*>(MallocOrThrow(bytes));
        const uint64_t keep = std::min<uint64_t>(uint64_t(m_length) + 1, bytes);
        std::memcpy(owned, m_text, keep);
        m_text = owned;
    }
    m_capacity = static_cast<uint32_t>(bytes - 1);
    m_text[bytes - 1] = '\0';
    // Borrowed text can be longer than the request. Reserving 3 for 100 attached characters
    // allocates 16 bytes, so the capacity is 15 and the text is cut to 15.
    if (m_length > m_capacity) {
        m_length = m_capacity;
    }
}

// Characters between the old length and a larger new one are not filled in; the caller has to
// write them.
void String::SetLength(uint32_t count, bool exact)
{
    Reserve(count, exact);
    // Reserve(0) returns to the shared empty text, and the terminator write below must not touch
    // that.
    if (m_capacity == 0) {
        m_length = 0;
        return;
    }
    m_length = count;
    m_text[count] = '\0';
}

void String::Resize(uint32_t count)
{
    if (count == 0 && m_capacity == 0) {
        setEmpty();
        return;
    }
    SetLength(count, false);
}

// Frees an owned block too, because Resize(0) ends in Reserve(0). Pointers obtained from Data are
// invalid afterwards.
void String::Clear()
{
    Resize(0);
}

// Turns attached text into a private copy and leaves an owned block alone. A text that begins with
// a zero byte counts as empty here.
void String::MakeOwned()
{
    if (m_capacity > 0) {
        return;
    }
    if (m_text == nullptr || m_length == 0 || m_text[0] == '\0') {
        setEmpty();
        return;
    }
    Reserve(m_length, true);
}

void String::WipeAndClear()
{
    if (m_capacity > 0) {
        // Passes the whole capacity and not just the length, since an earlier, longer text may
        // remain past the current end. Attached memory belongs to the caller and is not wiped.
        SecureZero(m_text, m_capacity);
    }
    setEmpty();
}

void String::Assign(const char* bytes, uint32_t count)
{
    if (bytes == nullptr || count == 0) {
        setEmpty();
        return;
    }
    if (m_capacity > 0 && bytes >= m_text && bytes <= m_text + m_capacity) {
        // The source lies in our own storage, which the growth step may move.
        String copy;
        copy.Reserve(count, true);
        std::memcpy(copy.m_text, bytes, count);
        copy.m_length = count;
        copy.m_text[count] = '\0';
        *this = std::move(copy);
        return;
    }
    // Drops borrowed text before Reserve, which would otherwise copy characters that are about to
    // be overwritten. The source may still be that borrowed text, as nothing frees it.
    if (m_capacity == 0) {
        setEmpty();
    }
    Reserve(count, false);
    std::memcpy(m_text, bytes, count);
    m_length = count;
    m_text[count] = '\0';
}

void String::Assign(const char* text)
{
    if (text == nullptr) {
        setEmpty();
        return;
    }
    const size_t n = std::strlen(text);
    if (n > 0xFFFFFFFEu) {
        throw std::bad_alloc();
    }
    Assign(text, static_cast<uint32_t>(n));
}

void String::Assign(const String& other)
{
    if (this == &other) {
        return;
    }
    Assign(other.m_text, other.m_length);
}

// Differs from Assign only in treating a leading zero byte as no text; zero bytes further in are
// still copied.
void String::AssignText(const char* bytes, uint32_t count)
{
    if (bytes == nullptr || count == 0 || bytes[0] == '\0') {
        setEmpty();
        return;
    }
    Assign(bytes, count);
}

void String::Append(const char* bytes, uint32_t count)
{
    if (bytes == nullptr || count == 0) {
        return;
    }
    // Summed in 64 bits so that two large lengths cannot wrap around to a small total and pass the
    // limit.
    const uint64_t total = uint64_t(m_length) + count;
    if (total > 0xFFFFFFFEu) {
        throw std::bad_alloc();
    }
    // The source may be part of this string's own block, which Reserve can move. Its offset
    // survives the move, so the pointer is rebuilt from it afterwards.
    const bool inside = m_capacity > 0 && bytes >= m_text && bytes <= m_text + m_capacity;
    const size_t offset = inside ? static_cast<size_t>(bytes - m_text) : 0;
    Reserve(static_cast<uint32_t>(total), false);
    if (inside) {
        bytes = m_text + offset;
    }
    std::memmove(m_text + m_length, bytes, count);
    m_length = static_cast<uint32_t>(total);
    m_text[m_length] = '\0';
}

void String::Append(const char* text)
{
    if (text == nullptr) {
        return;
    }
    Append(text, static_cast<uint32_t>(std::strlen(text)));
}

void String::Append(const String& other)
{
    if (this == &other) {
        const String copy(other);
        Append(copy.m_text, copy.m_length);
        return;
    }
    Append(other.m_text, other.m_length);
}

void String::AppendChar(char c)
{
    Reserve(m_length + 1, false);
    m_text[m_length++] = c;
    m_text[m_length] = '\0';
}

// Formats into a separate string first, so arguments may point into this string's own text.
void String::AppendFormat(const char* format, ...)
{
    if (format == nullptr || *format == '\0') {
        return;
    }
    va_list args;
    va_start(args, format);
    String tail;
    tail.formatArgs(format, args);
    va_end(args);
    Append(tail);
}

// Formats straight into the existing block and grows it when the result does not fit. Starting
// empty, a five-character result is first measured as 5, then Resize(5) gives a capacity of 15 and
// the second pass writes it. Arguments must not point into this string's block, because the first
// pass overwrites it.
void String::formatArgs(const char* format, va_list args)
{
    if (format == nullptr || *format == '\0') {
        setEmpty();
        return;
    }
    if (m_capacity == 0) {
        setEmpty();
    }
    for (;;) {
        // vsnprintf uses up its va_list, and a second pass needs the arguments from the start.
        va_list copy;
        va_copy(copy, args);
        const int n =
            std::vsnprintf(m_capacity > 0 ? m_text : nullptr, m_capacity > 0 ? m_capacity + 1 : 0, format, copy);
        va_end(copy);
        if (n < 0) {
            setEmpty();
            return;
        }
        if (static_cast<uint32_t>(n) <= m_capacity && m_capacity > 0) {
            m_length = static_cast<uint32_t>(n);
            return;
        }
        // Reached with an empty result and no block. Resize(0) would not create one, so the loop
        // would never end without this exit.
        if (n == 0) {
            setEmpty();
            return;
        }
        Resize(static_cast<uint32_t>(n));
    }
}

void String::FormatV(const char* format, va_list args)
{
    formatArgs(format, args);
}

void String::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    formatArgs(format, args);
    va_end(args);
}

String String::FromFormat(const char* format, ...)
{
    String s;
    va_list args;
    va_start(args, format);
    s.formatArgs(format, args);
    va_end(args);
    return s;
}

// Returns an owned copy, clamping count to what is left. A position at or past the end gives an
// empty string.
String String::Mid(uint32_t position, uint32_t count) const
{
    String s;
    if (position >= m_length) {
        return s;
    }
    const uint32_t available = m_length - position;
    s.Assign(m_text + position, count > available ? available : count);
    return s;
}

String String::Right(uint32_t count) const
{
    if (count >= m_length) {
        return Mid(0);
    }
    return Mid(m_length - count, count);
}

uint32_t String::Find(char c, uint32_t start) const
{
    for (uint32_t i = start; i < m_length; ++i) {
        if (m_text[i] == c) {
            return i;
        }
    }
    return npos;
}

// Returns npos for a null or empty search text. Comparing the last character first avoids most
// memcmp calls, and bounds come from the length, so embedded zero bytes do not stop the search.
uint32_t String::Find(const char* text, uint32_t start) const
{
    if (text == nullptr || *text == '\0') {
        return npos;
    }
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (n > m_length) {
        return npos;
    }
    const char last = text[n - 1];
    // The index is 64 bits wide so that i + n cannot wrap for a large start.
    for (uint64_t i = start; i + n <= m_length; ++i) {
        if (m_text[i + n - 1] == last && std::memcmp(m_text + i, text, n) == 0) {
            return static_cast<uint32_t>(i);
        }
    }
    return npos;
}

uint32_t String::ReverseFind(char c, uint32_t start) const
{
    if (m_length == 0) {
        return npos;
    }
    // start is the index from which the search walks backwards; anything past the end means the
    // last character.
    uint32_t i = start >= m_length ? m_length - 1 : start;
    for (;;) {
        if (m_text[i] == c) {
            return i;
        }
        // Tested before the decrement because an unsigned index cannot drop below 0.
        if (i == 0) {
            return npos;
        }
        --i;
    }
}

uint32_t String::FindOneOf(const char* set, uint32_t start) const
{
    if (set == nullptr) {
        return npos;
    }
    for (uint32_t i = start; i < m_length; ++i) {
        // strchr also matches the terminator of set, so zero bytes in the text have to be excluded
        // explicitly.
        if (m_text[i] != '\0' && std::strchr(set, m_text[i]) != nullptr) {
            return i;
        }
    }
    return npos;
}

uint32_t String::FindLastOneOf(const char* set, uint32_t start) const
{
    if (set == nullptr || m_length == 0) {
        return npos;
    }
    uint32_t i = start >= m_length ? m_length - 1 : start;
    for (;;) {
        if (m_text[i] != '\0' && std::strchr(set, m_text[i]) != nullptr) {
            return i;
        }
        if (i == 0) {
            return npos;
        }
        --i;
    }
}

// Closes the gap by moving the tail down. Deleting 2 characters at position 1 of "abcdef" moves 3
// characters and leaves "adef". A count past the end removes the rest.
void String::Delete(uint32_t position, uint32_t count)
{
    if (position >= m_length || count == 0) {
        return;
    }
    MakeOwned();
    const uint32_t available = m_length - position;
    if (count > available) {
        count = available;
    }
    std::memmove(m_text + position, m_text + position + count, available - count);
    m_length -= count;
    m_text[m_length] = '\0';
}

// Builds the result separately and continues behind each match, so inserted text is not searched
// again. Replacing "aa" by "b" in "aaa" gives "ba" and returns 1. Null newText deletes the
// matches, and without a match the string stays as it was, attached or owned.
uint32_t String::Replace(const char* oldText, const char* newText)
{
    if (oldText == nullptr || *oldText == '\0' || m_length == 0) {
        return 0;
    }
    const uint32_t oldLength = static_cast<uint32_t>(std::strlen(oldText));
    const uint32_t newLength = newText == nullptr ? 0 : static_cast<uint32_t>(std::strlen(newText));
    String result;
    uint32_t replaced = 0;
    uint32_t from = 0;
    for (;;) {
        const uint32_t at = Find(oldText, from);
        if (at == npos) {
            break;
        }
        result.Append(m_text + from, at - from);
        result.Append(newText, newLength);
        from = at + oldLength;
        ++replaced;
    }
    if (replaced == 0) {
        return 0;
    }
    result.Append(m_text + from, m_length - from);
    *this = std::move(result);
    return replaced;
}

// Trailing zero bytes are removed along with white space, which suits text taken from a padded
// fixed-size field.
void String::TrimRight()
{
    uint32_t n = m_length;
    while (n > 0 && (m_text[n - 1] == '\0' || isBlank(m_text[n - 1]))) {
        --n;
    }
    if (n == m_length) {
        return;
    }
    if (n == 0) {
        Clear();
        return;
    }
    MakeOwned();
    m_length = n;
    m_text[n] = '\0';
}

void String::Trim()
{
    // Trimming the end first leaves fewer characters for Delete to move.
    TrimRight();
    uint32_t lead = 0;
    while (lead < m_length && isBlank(m_text[lead])) {
        ++lead;
    }
    if (lead > 0) {
        Delete(0, lead);
    }
}

int String::CompareNoCase(const char* text) const
{
    const char* other = text == nullptr ? "" : text;
    const uint32_t otherLength = static_cast<uint32_t>(std::strlen(other));
    const uint32_t shorter = m_length < otherLength ? m_length : otherLength;
    const int c = ::strncasecmp(m_text, other, shorter);
    if (c != 0) {
        return c;
    }
    // With equal beginnings the shorter text sorts first: "ABC" against "abcde" gives 3 - 5 = -2.
    // The subtraction is signed and 64-bit because the unsigned lengths would wrap.
    return static_cast<int>(int64_t(m_length) - int64_t(otherLength));
}

int String::CompareNoCase(const String& other) const
{
    const uint32_t shorter = m_length < other.m_length ? m_length : other.m_length;
    const int c = ::strncasecmp(m_text, other.m_text, shorter);
    if (c != 0) {
        return c;
    }
    return static_cast<int>(int64_t(m_length) - int64_t(other.m_length));
}

bool String::Equals(const char* text) const
{
    const char* other = text == nullptr ? "" : text;
    const size_t n = std::strlen(other);
    return n == m_length && std::memcmp(m_text, other, n) == 0;
}

bool String::Equals(const String& other) const
{
    return other.m_length == m_length && std::memcmp(m_text, other.m_text, m_length) == 0;
}

// Accepts a decimal number with the leading blanks and sign that strtol allows, and returns 0 or
// -1. value is written on failure too: "12x" stores 12 and returns -1, so callers must check the
// result first.
int String::ToInt(int& value) const
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(m_text, &end, 10);
    value = static_cast<int>(v);
    // For empty text strtol leaves end at the start, and the first test then keeps end[-1] from
    // reading before the text.
    const bool digits = end != m_text && std::isdigit(static_cast<unsigned char>(end[-1]));
    const bool whole = end == m_text + m_length;
    const bool fits = errno == 0 && v >= INT_MIN && v <= INT_MAX;
    return digits && whole && fits ? 0 : -1;
}

String operator+(const String& left, const char* right)
{
    const uint32_t n = right == nullptr ? 0 : static_cast<uint32_t>(std::strlen(right));
    String s(static_cast<uint32_t>(left.Length() + n));
    s.Append(left);
    s.Append(right, n);
    return s;
}

String operator+(const char* left, const String& right)
{
    const uint32_t n = left == nullptr ? 0 : static_cast<uint32_t>(std::strlen(left));
    String s(static_cast<uint32_t>(n + right.Length()));
    s.Append(left, n);
    s.Append(right);
    return s;
}

String operator+(const String& left, const String& right)
{
    String s(static_cast<uint32_t>(left.Length() + right.Length()));
    s.Append(left);
    s.Append(right);
    return s;
}

// ---- WString ----

WString::WString() : m_text(gEmptyWide) {}

WString::WString(const wchar_t* text) : m_text(gEmptyWide)
{
    if (text != nullptr) {
        Assign(text, static_cast<uint32_t>(std::wcslen(text)));
    }
}

WString::WString(const WString& other) : m_text(gEmptyWide)
{
    Assign(other.m_text, other.m_length);
}

WString::WString(WString&& other) noexcept
    : m_length(other.m_length), m_capacity(other.m_capacity), m_text(other.m_text)
{
    other.m_length = 0;
    other.m_capacity = 0;
    other.m_text = gEmptyWide;
}

// Fills the string with count digit characters L'0', not with terminators. A zero or negative
// count gives an empty string.
WString::WString(int count) : m_text(gEmptyWide)
{
    if (count > 0) {
        SetLength(static_cast<uint32_t>(count), true);
        std::wmemset(m_text, L'0', static_cast<size_t>(count));
    }
}

// Widens each byte to one unit of the same value without decoding any multibyte encoding; zero
// bytes are kept.
WString::WString(const std::vector<uint8_t>& bytes) : m_text(gEmptyWide)
{
    if (!bytes.empty()) {
        SetLength(static_cast<uint32_t>(bytes.size()), true);
        for (size_t i = 0; i < bytes.size(); ++i) {
            m_text[i] = static_cast<wchar_t>(bytes[i]);
        }
    }
}

WString::~WString()
{
    if (m_capacity > 0) {
        std::free(m_text);
    }
}

WString& WString::operator=(const WString& other)
{
    if (this != &other) {
        WString copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Emptying this object first means the swap hands the source a valid empty state.
WString& WString::operator=(WString&& other) noexcept
{
    if (this != &other) {
        setEmpty();
        std::swap(m_length, other.m_length);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_text, other.m_text);
    }
    return *this;
}

void WString::setEmpty()
{
    if (m_capacity > 0) {
        std::free(m_text);
    }
    m_length = 0;
    m_capacity = 0;
    m_text = gEmptyWide;
}

wchar_t* WString::Data()
{
    MakeOwned();
    return m_capacity > 0 ? m_text : nullptr;
}

void WString::Attach(const wchar_t* text)
{
    setEmpty();
    if (text != nullptr && *text != L'\0') {
        m_text = const_cast<wchar_t*>(text);
        m_length = static_cast<uint32_t>(std::wcslen(text));
    }
}

// Follows the rules of String::Reserve, but count and m_capacity are in units while the block size
// is in bytes.
void WString::Reserve(uint32_t count, bool exact)
{
    if (m_capacity >= count) {
        if (count == 0) {
            setEmpty();
        }
        return;
    }
    const uint64_t bytes = wideAllocation(4 * uint64_t(count) + 4, exact);
    if (bytes > 4294967295ull || (bytes - 1) / 4 < count) {
        throw std::bad_alloc();
    }
    // Rounding down after taking off one byte leaves room for the terminator: 48 bytes give 47 / 4
    // = 11 units plus one.
    const uint32_t capacity = static_cast<uint32_t>((bytes - 1) / 4);
    if (m_capacity > 0) {
        m_text = static_cast<wchar_t*>(ReallocOrThrow(m_text, bytes));
    } else {
        wchar_t* owned = static_cast<wchar_t*>(MallocOrThrow(bytes));
        const uint64_t keep = std::min<uint64_t>(uint64_t(m_length) + 1, capacity + 1);
        std::memcpy(owned, m_text, keep * sizeof(wchar_t));
        m_text = owned;
    }
    m_capacity = capacity;
    m_text[capacity] = L'\0';
    if (m_length > m_capacity) {
        m_length = m_capacity;
    }
}

void WString::SetLength(uint32_t count, bool exact)
{
    Reserve(count, exact);
    if (m_capacity == 0) {
        m_length = 0;
        return;
    }
    m_length = count;
    m_text[count] = L'\0';
}

void WString::Resize(uint32_t count)
{
    if (count == 0 && m_capacity == 0) {
        setEmpty();
        return;
    }
    SetLength(count, false);
}

// The copy is finished before the old block is released, so units may point into this string.
// Unlike String::Assign, it allocates a new block each time. A leading zero unit counts as no
// text.
void WString::Assign(const wchar_t* units, uint32_t count)
{
    if (units == nullptr || count == 0 || units[0] == L'\0') {
        setEmpty();
        return;
    }
    WString copy;
    copy.Reserve(count, true);
    std::memcpy(copy.m_text, units, count * sizeof(wchar_t));
    copy.m_length = count;
    copy.m_text[count] = L'\0';
    *this = std::move(copy);
}

void WString::MakeOwned()
{
    if (m_capacity > 0) {
        return;
    }
    if (m_text == nullptr || m_length == 0 || m_text[0] == L'\0') {
        setEmpty();
        return;
    }
    Reserve(m_length, true);
}

} // namespace zqsrv
