// Parse plus a full walk of a 1 MB document of UPnP-like elements: the SDK's
// processor (records, then every element's name, first attribute and text
// through the navigation calls) against expat (the same names, attribute
// and text through its callbacks), on the same text.
#include <benchmark/benchmark.h>

#include "xml/XMLProcessor.h"

#ifdef NX_BENCH_HAVE_EXPAT
#include <expat.h>
#endif

#include <cstring>
#include <string>
#include <vector>

namespace {

// Built once, on the first call, so both parsers read the same text and later calls only return a
// reference.
const std::string &Document()
{
    static const std::string s_str = [] {
        std::string str = "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><mappings>\r\n";
        // The size is tested before each entry is added. An entry is under 400 bytes, so stopping
        // 600 short of 1 MiB leaves room for the last one and the closing tags.
        for (int i = 0; str.size() < (1u << 20) - 600; ++i) {
            str += "<entry index=\"" + std::to_string(i) + "\">";
            // Ports repeat after 1000 entries and client addresses after 250: entry 1003 gets port
            // 8003 and 192.0.2.4.
            str += "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(8000 + i % 1000) +
                   "</NewExternalPort><NewProtocol>TCP</NewProtocol><NewInternalPort>80</NewInternalPort>"
                   "<NewInternalClient>192.0.2." +
                   std::to_string(i % 250 + 1) +
                   "</NewInternalClient><NewEnabled>1</NewEnabled>"
                   "<NewPortMappingDescription>0002D1000001 &amp; camera</NewPortMappingDescription>"
                   "<NewLeaseDuration>0</NewLeaseDuration></entry>\r\n";
        }
        str += "</mappings></root>\r\n";
        return str;
    }();
    return s_str;
}

// Counts start tags: every '<' not followed by '/' or '?'. Each entry gives 9 (itself and 8
// children), and root and mappings add 2. Reading one byte past a '<' stays in range because the
// text ends with a closing tag.
int Elements()
{
    int n = 0;
    for (size_t i = 0; (i = Document().find('<', i)) != std::string::npos; ++i)
        n += Document()[i + 1] != '/' && Document()[i + 1] != '?';
    return n;
}

// Running lengths of what a pass reads; both benchmarks fill one, so neither parser can skip
// producing the strings.
struct Sink {
    size_t sizNames = 0;
    size_t sizText = 0;
    size_t sizAttr = 0;
};

}  // namespace

static void BM_XmlParseWalk_Ours(benchmark::State &state)
{
    const std::string &strDoc = Document();
    std::vector<char> vBuf(strDoc.size() + 1);
    // Counted before the timed loop, as the scan covers the whole document.
    const int iElements = Elements();
    int64_t llElements = 0;
    for (auto _ : state) {
        // The parser is given a writable buffer, so each pass starts from a fresh copy, final NUL
        // included. The copy is part of the measured time.
        std::memcpy(vBuf.data(), strDoc.data(), strDoc.size() + 1);
        TXMLNavigator *nav = nullptr;
        TXMLInitOption tOpt = {XML_INIT_VERSION, iElements};
        if (XML_Initial(&nav, &tOpt) != 0 ||
            XML_SetBuffer(nav, vBuf.data(), (int)vBuf.size(), (int)strDoc.size()) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        Sink t;
        char szName[64];
        char szText[256];
        // Depth-first walk without recursion: read the current element, go down to its first child
        // if it has one, else move on to the next element.
        bool bMore = XML_FindElement(nav, nullptr) == 1;
        while (bMore) {
            XML_GetTagName(nav, szName, sizeof(szName));
            t.sizNames += std::strlen(szName);
            // szText first holds the attribute's name, then is overwritten with its value; only
            // the value's length is counted, as in OnStart.
            if (XML_GetAttributeByIndex(nav, 0, szText, sizeof(szText)) == 0 &&
                XML_GetAttribute(nav, szText, szText, sizeof(szText)) == 0)
                t.sizAttr += std::strlen(szText);
            if (XML_GetData(nav, szText, sizeof(szText)) == 0)
                t.sizText += std::strlen(szText);
            ++llElements;
            XML_ResetChildPosition(nav);
            if (XML_FindChildElement(nav, nullptr) == 1) {
                XML_EnterElement(nav);
                continue;
            }
            // No child: try the next sibling, climbing one level each time there is none. After
            // NewLeaseDuration this climbs to entry and finds the next entry; when no level is
            // left to climb, the walk ends.
            while (XML_FindElement(nav, nullptr) != 1)
                if (XML_LeaveElement(nav) != 1) {
                    bMore = false;
                    break;
                }
        }
        benchmark::DoNotOptimize(t);
        XML_Release(&nav);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)strDoc.size());
    // Average per pass, comparable with the expat benchmark's counter to confirm equal work.
    state.counters["elements"] = (double)llElements / (double)state.iterations();
}
// A fixed count, so that whole-process CPU and peak memory compare the same work.
BENCHMARK(BM_XmlParseWalk_Ours)->Unit(benchmark::kMillisecond)->Iterations(300);

#ifdef NX_BENCH_HAVE_EXPAT
namespace {

struct ExpatSink {
    Sink t;
    int64_t llElements = 0;
    char szName[64];
    char szAttr[256];
    std::string strText;
};

void XMLCALL OnStart(void *pv, const XML_Char *pszName, const XML_Char **ppszAttr)
{
    ExpatSink *p = (ExpatSink *)pv;
    // strncpy fills the rest with zeros, so the short names used here end in a NUL.
    std::strncpy(p->szName, pszName, sizeof(p->szName) - 1);
    p->t.sizNames += std::strlen(p->szName);
    if (ppszAttr[0] != nullptr) {
        std::strncpy(p->szAttr, ppszAttr[1], sizeof(p->szAttr) - 1);
        p->t.sizAttr += std::strlen(p->szAttr);
    }
    // Drops text the parent gathered before this child, such as the line break ahead of an entry.
    p->strText.clear();
    ++p->llElements;
}

void XMLCALL OnEnd(void *pv, const XML_Char *)
{
    ExpatSink *p = (ExpatSink *)pv;
    p->t.sizText += p->strText.size();
    p->strText.clear();
}

// Expat may deliver one element's text in several calls, for instance around &amp;, so pieces are
// joined here and measured in OnEnd.
void XMLCALL OnText(void *pv, const XML_Char *pc, int iLen)
{
    ((ExpatSink *)pv)->strText.append(pc, (size_t)iLen);
}

}  // namespace

static void BM_XmlParseWalk_Expat(benchmark::State &state)
{
    const std::string &strDoc = Document();
    int64_t llElements = 0;
    for (auto _ : state) {
        // A new sink and parser per pass, so creation and freeing are timed, as XML_Initial and
        // XML_Release are in the other benchmark.
        ExpatSink tSink;
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &tSink);
        XML_SetElementHandler(p, OnStart, OnEnd);
        XML_SetCharacterDataHandler(p, OnText);
        if (XML_Parse(p, strDoc.data(), (int)strDoc.size(), 1) != XML_STATUS_OK) {
            state.SkipWithError("expat parse failed");
            XML_ParserFree(p);
            break;
        }
        llElements += tSink.llElements;
        benchmark::DoNotOptimize(tSink.t);
        XML_ParserFree(p);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)strDoc.size());
    state.counters["elements"] = (double)llElements / (double)state.iterations();
}
BENCHMARK(BM_XmlParseWalk_Expat)->Unit(benchmark::kMillisecond)->Iterations(300);
#endif
