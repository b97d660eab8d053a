// Builds firmware files for the tests, written from the package format, not
// from the reader: binary packages of every kind with their typed records,
// tagged text-header files and checked containers.
#ifndef TESTS_SERVERMANAGER_FWGEN_H
#define TESTS_SERVERMANAGER_FWGEN_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "servermanager/FirmwareFile.h"

namespace fwgen {

using Bytes = std::vector<uint8_t>;

inline Bytes Str(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes BE16(uint32_t v)
{
    return {(uint8_t)(v >> 8), (uint8_t)v};
}

inline Bytes BE32(uint32_t v)
{
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

inline Bytes LE32(uint32_t v)
{
    return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

inline Bytes Fill(size_t n, uint8_t by = 'x')
{
    return Bytes(n, by);
}

// A text as packages store it: byte i holds plain + i + the format's offset.
inline Bytes Stored(const std::string &s)
{
    Bytes b;
    for (size_t i = 0; i < s.size(); ++i)
        b.push_back((uint8_t)((uint8_t)s[i] + i + FIRMWAREFILE_TEXT_BASE));
    return b;
}

// A binary package: the magic word, then records appended in order.
class Package {
public:
    explicit Package(uint32_t dwMagic) : m_b(LE32(dwMagic)) {}

    // Record types 1 to 0x7fff: 16-bit big-endian length, then the bytes.
    Package &Short(uint16_t wType, const Bytes &data)
    {
        Add(Cat({BE16(wType), BE16((uint32_t)data.size()), data}));
        return *this;
    }
    Package &Text(uint16_t wType, const std::string &s) { return Short(wType, Stored(s)); }
    Package &Language(const std::string &code) { return Short(8, Str(code)); }

    // Type 0: big-endian length L, then the L + 12 (or L + 4) bytes that follow.
    Package &Padding(uint32_t dwL, const Bytes &rest)
    {
        Add(Cat({BE16(0), BE32(dwL), rest}));
        return *this;
    }
    // 0x8000, 0x8001, 0x8003, 0x8005: two words, the second little-endian.
    Package &Check(uint16_t wType, uint32_t dwWord)
    {
        Add(Cat({BE16(wType), LE32(0x11223344u), LE32(dwWord)}));
        return *this;
    }
    // Other types from 0x8000: little-endian length, then the bytes.
    Package &Long(uint16_t wType, uint32_t dwL, const Bytes &data)
    {
        Add(Cat({BE16(wType), LE32(dwL), data}));
        return *this;
    }
    Package &Raw(const Bytes &b)
    {
        Add(b);
        return *this;
    }
    Bytes Build() const { return m_b; }

private:
    void Add(const Bytes &b) { m_b.insert(m_b.end(), b.begin(), b.end()); }
    Bytes m_b;
};

// A checked container: big-endian length L of the payload, the payload, and
// one byte that brings the sum of the whole file to 0 (L + 5 bytes).
inline Bytes Container(const Bytes &payload)
{
    Bytes b = Cat({BE32((uint32_t)payload.size()), payload});
    uint8_t bySum = 0;
    for (uint8_t by : b)
        bySum = (uint8_t)(bySum + by);
    b.push_back((uint8_t)(0u - bySum));
    return b;
}

inline void WriteFile(const std::string &path, const Bytes &b)
{
    FILE *pf = std::fopen(path.c_str(), "wb");
    if (!pf)
        throw std::runtime_error("cannot create " + path);
    size_t n = b.empty() ? 0 : std::fwrite(b.data(), 1, b.size(), pf);
    std::fclose(pf);
    if (n != b.size())
        throw std::runtime_error("short write " + path);
}

}  // namespace fwgen

#endif
