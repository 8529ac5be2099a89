// Writers and readers of the tagged fields inside tale files.
#include "F_Streams.h"

#include <cstring>

namespace {
void PutInt32(TStream& stream, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                          static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    stream.WriteBuffer(b, 4);
}

int32_t GetInt32(TStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

// The stored length of a value; it must lie within what the stream still holds.
int32_t GetLength(TStream& stream) {
    const int32_t n = GetInt32(stream);
    if (n < 0) throw EFieldError(TLangText("508", "Invalid field length"));
    if (!stream.Holds(n)) throw EReadError();
    return n;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
} // namespace

void WriteTag(TStream& stream, const TTag& tag) {
    char t[5] = {' ', ' ', ' ', ' ', ' '};
    std::memcpy(t, tag.data(), std::min<size_t>(tag.size(), 5));
    stream.WriteBuffer(t, 5);
}

void WriteStr(TStream& stream, const std::string& s) {
    if (s.empty()) {
        PutInt32(stream, 1);
        const uint8_t zero = 0;
        stream.WriteBuffer(&zero, 1);
        return;
    }
    PutInt32(stream, static_cast<int32_t>(s.size()));
    stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void WriteInt(TStream& stream, int32_t value) {
    PutInt32(stream, 4);
    PutInt32(stream, value);
}

void WritePoint(TStream& stream, const TPoint& p) {
    PutInt32(stream, 8);
    PutInt32(stream, p.X);
    PutInt32(stream, p.Y);
}

void WriteBool(TStream& stream, bool b) {
    PutInt32(stream, 1);
    const char c = b ? 'T' : 'F';
    stream.WriteBuffer(&c, 1);
}

void WriteTagStr(TStream& stream, const TTag& tag, const std::string& s) {
    WriteTag(stream, tag);
    WriteStr(stream, s);
}

void WriteTagInt(TStream& stream, const TTag& tag, int32_t value) {
    WriteTag(stream, tag);
    WriteInt(stream, value);
}

void WriteTagBool(TStream& stream, const TTag& tag, bool b) {
    WriteTag(stream, tag);
    WriteBool(stream, b);
}

TTag ReadTag(TStream& stream) {
    TTag t(5, '\0');
    stream.ReadBuffer(t.data(), 5);
    return t;
}

void ReadValue(TStream& stream, int32_t& target) {
    // Only a 4-byte value fits the target; any other length makes the field unreadable, before
    // the stream is asked for bytes it may be long in giving.
    const int32_t n = GetInt32(stream);
    if (n < 0) throw EFieldError(TLangText("508", "Invalid field length"));
    if (n != 4) throw EFieldError(TLangText("509", "Invalid integer field"));
    target = GetInt32(stream);
}

void ReadPoint(TStream& stream, TPoint& p) {
    GetInt32(stream); // the stored length is not used: a point is always 8 bytes
    p.X = GetInt32(stream);
    p.Y = GetInt32(stream);
}

void ReadBool(TStream& stream, bool& b) {
    const int32_t n = GetLength(stream);
    if (n < 1) throw EFieldError(TLangText("510", "Invalid Boolean field"));
    char c;
    stream.ReadBuffer(&c, 1);
    stream.Seek(n - 1, soCurrent); // surplus bytes belong to the value
    b = c == 'T';
}

void ReadStr(TStream& stream, std::string& s) {
    const int32_t n = GetLength(stream);
    std::string r(static_cast<size_t>(n), '\0');
    stream.ReadBuffer(r.data(), n);
    s = std::move(r);
}

int64_t FindText(TStream& stream, const std::string& text) {
    std::string t;
    for (char c : text) t += UpperAscii(c);
    const int64_t len = static_cast<int64_t>(t.size());
    if (len == 0) return -1;
    // Buffered scan with the same match rule as a byte-by-byte one.
    int64_t pos = stream.Position();
    const int64_t size = stream.Size();
    size_t k = 0;
    uint8_t buf[1 << 14];
    while (pos < size) {
        const int64_t got = stream.Read(buf, std::min<int64_t>(sizeof buf, size - pos));
        if (got <= 0) break;
        for (int64_t i = 0; i < got; ++i) {
            if (UpperAscii(static_cast<char>(buf[i])) == t[k]) {
                if (static_cast<int64_t>(++k) == len) {
                    const int64_t after = pos + i + 1;
                    stream.SetPosition(after);
                    return after - len;
                }
            } else {
                k = 0;
            }
        }
        pos += got;
    }
    stream.SetPosition(size);
    return -1;
}
