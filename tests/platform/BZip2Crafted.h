// bzip2 streams written bit by bit, for the tests and the fuzz seeds: blocks whose Huffman codes
// are of 4 and 5 bits, so that chosen symbols spell chosen bits in a block's data, such as a
// block or end mark at a chosen bit of the stream.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace BZ2Crafted {
constexpr uint64_t kBlockMark = 0x314159265359ull, kEndMark = 0x177245385090ull;

// A stream of blocks as a text of '0' and '1', its bytes at the end.
class TStream {
  public:
    explicit TStream(int level = 9) : FLevel(level) {}

    // A block of about Count symbols taken at random from Seed, in which each mark of Marks
    // (its 48 bits, the bit of the stream it is to start at, counted modulo 8) is spelled by
    // its symbols after about Count / (Marks + 1) symbols of its own. Its CRC is the one of the
    // bytes libbz2 decodes it to. The bits the marks start at in the stream go to At.
    // With CutDecodes, the block is one whose bits up to its first mark, taken as a block with
    // the end mark and the CRC after them, make libbz2 give that many bytes before it fails:
    // a decoder that trusts what the cut block makes before its end gives them.
    void AddBlock(size_t count, const std::vector<std::pair<uint64_t, int>>& marks, uint32_t seed,
                  std::vector<uint64_t>* at = nullptr, size_t cutDecodes = 0) {
        for (uint32_t attempt = 0;; ++attempt) {
            std::vector<uint64_t> starts;
            std::string block = Block(count, marks, seed * 7919u + attempt, starts);
            if (block.empty()) continue;
            // Its CRC: libbz2 gives the bytes before it finds the CRC wrong.
            const std::string alone = Stream({block}, 0);
            std::string out;
            if (!Decoded(alone, out, false)) continue;
            const uint32_t crc = Crc(out);
            Put(block, 48, crc, 32);
            if (!Decoded(Stream({block}, crc), out, true))
                continue; // (four equal bytes at its end)
            if (cutDecodes > 0 && !starts.empty()) {
                const std::string cut = block.substr(0, size_t(starts[0] - FBits - 32));
                if (!Decoded(Stream({cut}, crc), out, false) || out.size() < cutDecodes) continue;
            }
            for (uint64_t s : starts)
                if (at) at->push_back(s);
            FBlocks.push_back(block);
            FCrc = ((FCrc << 1) | (FCrc >> 31)) ^ crc;
            FBits += block.size();
            return;
        }
    }
    // A block as bits, with its CRC (as BlockOf gives them).
    void AddBits(const std::string& bits, uint32_t crc) {
        FBlocks.push_back(bits);
        FCrc = ((FCrc << 1) | (FCrc >> 31)) ^ crc;
        FBits += bits.size();
    }
    std::string Bytes() const { return Stream(FBlocks, FCrc); }

    // The one block of a stream of bytes (as libbz2 writes it) as bits, and its CRC.
    static std::string BlockOf(const std::string& stream, uint32_t& crc) {
        const auto bit = [&](size_t i) {
            return char('0' + ((uint8_t(stream[i / 8]) >> (7 - i % 8)) & 1));
        };
        size_t end = stream.size() * 8 - 80;
        for (;; --end) {
            uint64_t v = 0;
            for (size_t i = 0; i < 48; ++i)
                v = v << 1 | uint64_t(bit(end + i) - '0');
            if (v == kEndMark) break;
        }
        crc = 0;
        for (size_t i = 0; i < 32; ++i)
            crc = crc << 1 | uint32_t(bit(end + 48 + i) - '0');
        std::string bits;
        for (size_t i = 32; i < end; ++i)
            bits += bit(i);
        return bits;
    }

  private:
    static void Put(std::string& bits, size_t at, uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits[at++] = char('0' + ((v >> i) & 1));
    }
    static void Append(std::string& bits, uint64_t v, int n) {
        bits.append(size_t(n), '0');
        Put(bits, bits.size() - size_t(n), v, n);
    }
    // Symbols 0-13 take the 4-bit codes of their own value, 14-17 the 5-bit codes 11100-11111.
    static void Symbol(std::string& bits, int s) {
        if (s < 14)
            Append(bits, uint64_t(s), 4);
        else
            Append(bits, uint64_t(28 + s - 14), 5);
    }
    static uint32_t Next(uint32_t& seed) {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }

    // Sixteen byte values in use, so that the symbols are the runs' two digits (0, 1), the
    // places 1-15 of the move-to-front list (2-16) and the end (17); two equal code tables.
    std::string Block(size_t count, const std::vector<std::pair<uint64_t, int>>& marks,
                      uint32_t seed, std::vector<uint64_t>& starts) const {
        std::vector<int> symbols;
        std::vector<size_t> markAt; // the symbol each mark starts at
        const size_t stretch = count / (marks.size() + 1) + 1;
        // The bits before the symbols: mark, CRC, randomised, start, map, tables, selectors.
        const auto head = [&](size_t n) {
            return 48 + 32 + 1 + 24 + 16 + 16 + 3 + 15 + n + 2 * (5 + 18 + 2);
        };
        for (size_t m = 0; m <= marks.size(); ++m) {
            for (size_t i = 0; i < stretch; ++i) {
                // Mostly 4-bit places, some 5-bit ones, now and then a run of a few digits.
                const uint32_t r = Next(seed) % 16;
                // (A place ends each run: libbz2 takes no run of 2^21 or more.)
                if (r < 2)
                    for (uint32_t k = 2 + Next(seed) % 5; k > 0; --k)
                        symbols.push_back(int(Next(seed) % 2));
                symbols.push_back(r < 2    ? 2 + int(Next(seed) % 11)
                                  : r < 13 ? int(r)
                                           : int(14 + r % 3));
            }
            if (m == marks.size()) break;
            markAt.push_back(symbols.size());
            for (int i = 11; i >= 0; --i)
                symbols.push_back(int((marks[m].first >> (4 * i)) & 15));
        }
        symbols.push_back(17);
        // Each mark put at its bit: 5-bit places before it, as the selectors' count is known
        // only once all symbols are; shifting a mark shifts the ones after it, so it goes in
        // order, with the selectors counted again each time.
        for (size_t m = 0; m < markAt.size(); ++m) {
            for (int tries = 0; tries < 16; ++tries) {
                const size_t selectors = (symbols.size() + 49) / 50;
                uint64_t at = FBits + 32 + head(selectors);
                for (size_t i = 0; i < markAt[m]; ++i)
                    at += symbols[i] < 14 ? 4 : 5;
                if (int(at % 8) == marks[m].second) break;
                symbols.insert(symbols.begin() + long(markAt[m]), 14 + int(Next(seed) % 3));
                for (size_t k = m; k < markAt.size(); ++k)
                    ++markAt[k];
            }
        }
        const size_t selectors = (symbols.size() + 49) / 50;
        // A count of selectors that grew on the way moved the marks before: another try.
        for (size_t m = 0; m < markAt.size(); ++m) {
            uint64_t at = FBits + 32 + head(selectors);
            for (size_t i = 0; i < markAt[m]; ++i)
                at += symbols[i] < 14 ? 4 : 5;
            if (int(at % 8) != marks[m].second) return {};
        }
        std::string b;
        Append(b, kBlockMark, 48);
        Append(b, 0, 32); // the CRC, once known
        Append(b, 0, 1);
        Append(b, 0, 24); // the walk starts at the first place
        Append(b, 0x0800, 16);
        Append(b, 0xFFFF, 16); // the bytes 0x40-0x4F
        Append(b, 2, 3);
        Append(b, selectors, 15);
        b.append(selectors, '0');
        for (int t = 0; t < 2; ++t) {
            Append(b, 4, 5);
            for (int s = 0; s < 18; ++s)
                b += s == 14 ? "100" : "0";
        }
        const uint64_t symbolsAt = FBits + 32 + b.size();
        uint64_t at = symbolsAt;
        for (size_t i = 0, m = 0; i < symbols.size(); ++i) {
            if (m < markAt.size() && markAt[m] == i) {
                starts.push_back(at);
                ++m;
            }
            at += symbols[i] < 14 ? 4 : 5;
            Symbol(b, symbols[i]);
        }
        return b;
    }

    std::string Stream(const std::vector<std::string>& blocks, uint32_t crc) const {
        std::string bits;
        for (const std::string& b : blocks)
            bits += b;
        Append(bits, kEndMark, 48);
        Append(bits, crc, 32);
        while (bits.size() % 8)
            bits += '0';
        std::string out = "BZh";
        out += char('0' + FLevel);
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t v = 0;
            for (size_t k = 0; k < 8; ++k)
                v = uint8_t(v << 1 | (bits[i + k] - '0'));
            out += char(v);
        }
        return out;
    }

    // What libbz2 decodes Stream to, up to an error where Whole is false.
    static bool Decoded(const std::string& stream, std::string& out, bool whole) {
        thread_local std::vector<char> room(size_t(64) << 20);
        bz_stream s{};
        if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
        s.next_in = const_cast<char*>(stream.data());
        s.avail_in = unsigned(stream.size());
        s.next_out = room.data();
        s.avail_out = unsigned(room.size());
        const int rc = BZ2_bzDecompress(&s);
        out.assign(room.data(), room.size() - s.avail_out);
        BZ2_bzDecompressEnd(&s);
        return whole ? rc == BZ_STREAM_END : (rc == BZ_DATA_ERROR && !out.empty());
    }
    static uint32_t Crc(const std::string& data) {
        uint32_t crc = 0xFFFFFFFFu;
        for (const char c : data) {
            crc ^= uint32_t(uint8_t(c)) << 24;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        return ~crc;
    }

    int FLevel;
    std::vector<std::string> FBlocks;
    uint32_t FCrc = 0;
    uint64_t FBits = 0; // the blocks' bits so far
};
} // namespace BZ2Crafted
