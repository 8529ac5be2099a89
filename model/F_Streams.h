// The tagged field coding inside tales: a 5-byte tag, then a value that carries its own
// int32 length. Integers are 32-bit little-endian.
#pragma once

#include "Streams.h"

#include <cstdint>
#include <string>

using TTag = std::string; // exactly five characters

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TPoint&) const = default;
};

// A stored length that the value cannot have: the field is unreadable.
class EFieldError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

void WriteTag(TStream& stream, const TTag& tag);
void WriteStr(TStream& stream, const std::string& s);
void WriteInt(TStream& stream, int32_t value);
void WritePoint(TStream& stream, const TPoint& p);
void WriteBool(TStream& stream, bool b);
void WriteTagStr(TStream& stream, const TTag& tag, const std::string& s);
void WriteTagInt(TStream& stream, const TTag& tag, int32_t value);
void WriteTagBool(TStream& stream, const TTag& tag, bool b);

TTag ReadTag(TStream& stream);
// An integer value (stored length 4); also the byte count in front of a block.
void ReadValue(TStream& stream, int32_t& target);
void ReadPoint(TStream& stream, TPoint& p);
void ReadBool(TStream& stream, bool& b);
void ReadStr(TStream& stream, std::string& s);
// Offset of the first case-insensitive match of Text from the position on, -1 when none;
// the stream is left just after the match (at its end when there is none).
int64_t FindText(TStream& stream, const std::string& text);
