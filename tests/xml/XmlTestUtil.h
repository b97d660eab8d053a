// A navigator over a private text buffer, and the check that the records an
// edit left match what a fresh parse of the same text gives.
#ifndef TESTS_XML_XMLTESTUTIL_H
#define TESTS_XML_XMLTESTUTIL_H

#include "xml/XMLProcessor.h"

#include <cstring>
#include <string>
#include <vector>

namespace nxxml {

class Doc {
public:
    explicit Doc(int iElements = 64, size_t sizCapacity = 4096) : m_vBuf(sizCapacity, '\0')
    {
        TXMLInitOption tOpt = {XML_INIT_VERSION, iElements};
        m_iInit = XML_Initial(&m_ptNav, &tOpt);
    }
    ~Doc()
    {
        if (m_ptNav != nullptr)
            XML_Release(&m_ptNav);
    }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;

    // Copies the text into the buffer (which must hold it) and parses it.
    int Load(const std::string &str)
    {
        if (str.size() + 1 > m_vBuf.size())
            m_vBuf.resize(str.size() + 1);
        std::fill(m_vBuf.begin(), m_vBuf.end(), '\0');
        std::memcpy(m_vBuf.data(), str.data(), str.size());
        return XML_SetBuffer(m_ptNav, m_vBuf.data(), (int)m_vBuf.size(), (int)str.size());
    }
    std::string Text() const { return std::string(m_vBuf.data()); }
    std::string Error() const
    {
        char sz[64];
        XML_GetError(m_ptNav, sz, sizeof(sz));
        return sz;
    }
    TXMLNavigator *Nav() { return m_ptNav; }
    char *Buf() { return m_vBuf.data(); }
    size_t Capacity() const { return m_vBuf.size(); }
    int InitResult() const { return m_iInit; }

private:
    TXMLNavigator *m_ptNav = nullptr;
    std::vector<char> m_vBuf;
    int m_iInit = -1;
};

typedef int (*PFRead)(TXMLNavigator *, char *, int);

inline std::string Read(TXMLNavigator *ptNav, PFRead pf, int iLen = 256, int *piRes = nullptr)
{
    std::vector<char> v((size_t)iLen, 'x');
    int iRes = pf(ptNav, v.data(), iLen);
    if (piRes != nullptr)
        *piRes = iRes;
    return std::string(v.data());
}

}  // namespace nxxml

#endif
