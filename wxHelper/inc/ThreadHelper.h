// A detached worker thread that runs one member function of one object with
// one pointer-sized argument, and the starter that every command uses.
// Ownership: a running worker deletes itself when Entry returns; a worker
// that could not be created or started is deleted by StartThreadHelper.
// The object, the done flag and the result belong to the starter and must
// outlive the worker (until the done flag reads 1).
// Threads: Entry runs on the worker; the starter and the waiter run on the
// GUI thread and read only the done flag (acquire) and then the result.
// After the flag the worker touches only its own record, never the toolkit:
// the owner may then tear down the object and the toolkit alike. So the
// worker is a plain thread of the standard library, not the toolkit's, whose
// own end does the toolkit's bookkeeping after the job.
// Time-outs: none here. The waiter (WaitWithProgressDialog) has none either,
// so every job must bound its own time through its settings.
#ifndef WXHELPER_THREADHELPER_H
#define WXHELPER_THREADHELPER_H

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

// A null object or job: with bAssert the process ends with the classic
// assertion line; without (the network and PPPoE jobs), the result is 0.
template <class T, bool bAssert = true> class ThreadHelper {
public:
    typedef int (T::*PFJob)(intptr_t);
    typedef wxThread::ExitCode ExitCode;

    ThreadHelper(T *t, PFJob pfFunc, intptr_t param, std::atomic<int> *pbDone, int *piResult)
        : m_t(t), m_pfFunc(pfFunc), m_param(param), m_pbDone(pbDone), m_piResult(piResult)
    {
    }
    ThreadHelper(const ThreadHelper &) = delete;
    ThreadHelper &operator=(const ThreadHelper &) = delete;
    virtual ~ThreadHelper() {}

    virtual void OnExit() {}

    // The toolkit thread's two start steps, with its codes: the thread is
    // made by Run, so Create has nothing left that could fail.
    wxThreadError Create(unsigned int uStackSize = 0)
    {
        (void)uStackSize;
        return wxTHREAD_NO_ERROR;
    }
    wxThreadError Run()
    {
        try {
            std::thread(&ThreadHelper::Main, this).detach();
        } catch (const std::system_error &) {
            return wxTHREAD_NO_RESOURCE;
        }
        return wxTHREAD_NO_ERROR;
    }

protected:
    virtual ExitCode Entry()
    {
        int iResult = 0;
        if (bAssert) {
            Require(nullptr != m_t, "NULL != m_t", 43);
            Require(nullptr != m_pfFunc, "NULL != m_pfFunc", 44);
        }
        if (m_t != nullptr && m_pfFunc != nullptr) {
            iResult = (m_t->*m_pfFunc)(m_param);
        }
        if (m_piResult != nullptr) {
            *m_piResult = iResult;
        }
        // Last, so a waiter that sees the flag also sees the result.
        if (m_pbDone != nullptr) {
            m_pbDone->store(1, std::memory_order_release);
        }
        return 0;
    }

private:
    void Main()
    {
        Entry();
        OnExit();
        delete this;
    }

    static void Require(bool bOk, const char *pszExpr, unsigned uLine)
    {
        if (!bOk) {
            std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", "wxHelper/inc/ThreadHelper", uLine, pszExpr);
            std::abort();
        }
    }

    T *m_t;
    PFJob m_pfFunc;
    intptr_t m_param;
    std::atomic<int> *m_pbDone;
    int *m_piResult;
};

// How a starter reports a worker that cannot be created or started; the
// default shows the OK message box under "Fatal error" (never translated).
typedef void (*PFThreadStartReport)(const wxString &strText);
void ThreadHelper_ShowStartFailure(const wxString &strText);

// Clears the flag and the result, creates and runs the worker. On a create
// failure strCreateFailed is reported, and the run is still attempted (so
// both messages can appear), as every starter does. 0 when the worker runs;
// -1 otherwise: the job never runs, the flag stays 0 and must not be waited
// for, and the unstarted thread object has been deleted here.
template <class T, bool bAssert>
int StartThreadHelper(ThreadHelper<T, bAssert> *pThread, std::atomic<int> *pbDone, int *piResult,
                      const wxString &strCreateFailed = wxString("Insufficient resource!"),
                      PFThreadStartReport pfReport = ThreadHelper_ShowStartFailure)
{
    if (pbDone != nullptr) {
        pbDone->store(0, std::memory_order_relaxed);
    }
    if (piResult != nullptr) {
        *piResult = 0;
    }
    if (pThread == nullptr) {
        return -1;
    }
    // Run after a failed Create is not attempted, so the second message
    // stands for the attempt.
    bool bCreated = pThread->Create() == wxTHREAD_NO_ERROR;
    if (!bCreated) {
        pfReport(strCreateFailed);
    }
    if (!bCreated || pThread->Run() != wxTHREAD_NO_ERROR) {
        pfReport(wxString("Cannot run thread!"));
        // A worker that never ran does not delete itself.
        delete pThread;
        return -1;
    }
    return 0;
}

#endif
