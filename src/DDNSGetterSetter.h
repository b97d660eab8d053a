// A device's dynamic-DNS settings by firmware family: the getter reads them
// from the device handle's parameter cache, the setter writes them there
// (nothing is sent until the keeper's apply). One pair per family: General
// (families 2, 3, 5), Z7 (4) and Corvex (6); family 1 has none.
// Ownership: the keeper owns its pair; the device handle is not owned and
// must outlive the pair. Threads: the keeper's (no lock). Time-outs: none
// (cache only).
#ifndef NX2_DDNSGETTERSETTER_H
#define NX2_DDNSGETTERSETTER_H

#include <string>

#include "sdkcommon/SCode.h"
#include "servercontroller/ServerManager.h"

// Provider kinds shared by getters and setters.
#define DDNS_KIND_KESTRO8 1        // the maker's service on its own server
#define DDNS_KIND_CUSTOM_SERVER 2  // the maker's protocol on the user's server
#define DDNS_KIND_PWXAN 3
#define DDNS_KIND_DYNDNS_CUSTOM 4
#define DDNS_KIND_DYNDNS_DYNAMIC 5

// Process-wide texts the families use; tests may change them before keepers run.
// The suffix begins with "." and is appended to a Z7 device's bare host name.
void DDNSFamily_SetKestro8DomainSuffix(const char *pszSuffix);  // null: the default
std::string DDNSFamily_GetKestro8DomainSuffix();

class IDDNSGetter {
public:
    explicit IDDNSGetter(TServerManagerDevice *hDevice) : m_hDevice(hDevice) {}
    virtual ~IDDNSGetter() = default;
    IDDNSGetter(const IDDNSGetter &) = delete;
    IDDNSGetter &operator=(const IDDNSGetter &) = delete;

    // 1 when ddns_enable can be read.
    virtual int HasDDNS();
    // 1 when ddns_enable holds a true word.
    virtual int IsEnabled();
    // The text getters: -1 without reading when HasDDNS is 0, else 0.
    virtual int GetServer(int *piKind, std::string *pstrServer) = 0;
    virtual int GetHostName(std::string *pstrOut) = 0;
    virtual int GetUserNameOrEmail(std::string *pstrOut) = 0;
    virtual int GetPasswordOrKey(std::string *pstrOut) = 0;

    void SetBrandMode(int iMode) { m_iBrandMode = iMode ? 1 : 0; }
    int GetBrandMode() const { return m_iBrandMode; }

protected:
    // The value, or "" when the device lacks it (read errors are not failures here).
    std::string Read(const char *pszName) const;
    // The value passes the true-word test ("1", "YES", "yes", ... "True").
    static bool IsTrueWord(const std::string &str);
    bool IsTrue(const char *pszName) const { return IsTrueWord(Read(pszName)); }

    TServerManagerDevice *m_hDevice;
    int m_iBrandMode = 0;
    std::string m_strKeyPrefix;
};

class IDDNSSetter {
public:
    explicit IDDNSSetter(TServerManagerDevice *hDevice) : m_hDevice(hDevice) {}
    virtual ~IDDNSSetter() = default;
    IDDNSSetter(const IDDNSSetter &) = delete;
    IDDNSSetter &operator=(const IDDNSSetter &) = delete;

    // ddns_enable as 1 or 0 in the device's own spelling; the controller's result.
    virtual int SetEnable(int iEnable);
    // 0, or -1 for a kind the family cannot select (nothing written).
    virtual int SetProvider(int iKind) = 0;
    // Kind 2 with a non-empty server only; -1 otherwise, nothing written.
    virtual int SetServer(int iKind, const std::string &strServer) = 0;
    virtual int SetHostName(const std::string &str) = 0;
    virtual int SetUserNameOrEmail(const std::string &str) = 0;
    virtual int SetPasswordOrKey(const std::string &str) = 0;

protected:
    std::string Read(const char *pszName) const;
    // Refused or unknown parameters are left alone (the family's rule); the result is the controller's.
    SCODE Write(const char *pszName, const std::string &strValue);
    // Writes 1 or 0 in the spelling the device uses for pszSpellingOf.
    SCODE WriteBool(const char *pszName, int iValue, const char *pszSpellingOf);

    TServerManagerDevice *m_hDevice;
};

// What every family's getter and setter declares: the base's constructor and
// the family's own reading or writing of each setting.
#define NX_DDNS_GETTER_FAMILY()                                                                                        \
    using IDDNSGetter::IDDNSGetter;                                                                                    \
    int GetServer(int *piKind, std::string *pstrServer) override;                                                      \
    int GetHostName(std::string *pstrOut) override;                                                                    \
    int GetUserNameOrEmail(std::string *pstrOut) override;                                                             \
    int GetPasswordOrKey(std::string *pstrOut) override;
#define NX_DDNS_SETTER_FAMILY()                                                                                        \
    using IDDNSSetter::IDDNSSetter;                                                                                    \
    int SetProvider(int iKind) override;                                                                               \
    int SetServer(int iKind, const std::string &strServer) override;                                                   \
    int SetHostName(const std::string &str) override;                                                                  \
    int SetUserNameOrEmail(const std::string &str) override;                                                           \
    int SetPasswordOrKey(const std::string &str) override;

class DDNSGetter_General : public IDDNSGetter {
public:
    NX_DDNS_GETTER_FAMILY()
};

class DDNSSetter_General : public IDDNSSetter {
public:
    NX_DDNS_SETTER_FAMILY()
};

class DDNSGetter_Z7 : public IDDNSGetter {
public:
    NX_DDNS_GETTER_FAMILY()
};

class DDNSSetter_Z7 : public IDDNSSetter {
public:
    NX_DDNS_SETTER_FAMILY()
};

class DDNSGetter_Corvex : public IDDNSGetter {
public:
    NX_DDNS_GETTER_FAMILY()

private:
    int ReadField(const char *pszField, std::string *pstrOut);
};

class DDNSSetter_Corvex : public IDDNSSetter {
public:
    NX_DDNS_SETTER_FAMILY()

private:
    int WriteField(const char *pszField, const std::string &str);

    std::string m_strKeyPrefix;
    unsigned char m_bCustomServer = 0;
};

#endif
