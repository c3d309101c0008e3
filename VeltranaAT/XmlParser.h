#pragma once
// The engine's store of command and report descriptions (the AT command description file),
// its report matcher for the serial link, and the process-wide pieces of report handling: the
// report threads, the three callbacks and the long-message store.
//
// One instance per process (GetInstance creates it, Release destroys it). Lifetime: the serial
// link calls IsURC on it, so it is released only after the link was (CCmdExecutor::Release,
// which also ends the report threads). Descriptions are shared by reference: a variant that a
// command in progress uses stays valid after Release.
//
// Threads: Init before any command is built; GetAtInfo, ConvertResponse from any thread; IsURC
// on the link's receive thread (under the link's lock: it never waits for a command and never
// throws); each recognised report is handled on a report thread of its own, which may send
// commands and calls the callbacks.
#include <atomic>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VeltranaAT/AtInfo.h"
#include "VeltranaAT/LongSms.h"
#include "VeltranaAT/RetParse.h"
#include "include/ATComm.h"
#include "include/VeltranaAT.h"

namespace vat {

class CUrcParse;

class CXmlParser : public IXmlInterface {
  public:
    // A report's text longer than this cannot be a report of the card: a pending text that
    // grows beyond it is dropped.
    static constexpr std::size_t kMaxReportText = 1024;
    // The stack of a report thread.
    static constexpr std::size_t kReportThreadStack = 512 * 1024;

    static CXmlParser* GetInstance();
    // The instance if one exists (no creation).
    static CXmlParser* PeekInstance();

    // Loads the description file at `path` (appending to what an earlier Init loaded). False
    // when the file cannot be read or parsed or has no root element.
    bool Init(const char* path) override;
    // The same from the file's bytes; the reason of a failure in *error.
    bool LoadText(std::string_view xml, std::string* error = nullptr);

    // The first command variant, in file order, of that name (case-sensitive) and form;
    // reports are never returned.
    CATInfoPtr GetAtInfo(const char* name, unsigned type) const;
    std::vector<CATInfoPtr> CommandVariants() const;
    std::vector<CATInfoPtr> ReportVariants() const;
    // Parses the reply of the queued command `guid`. False when it is not queued any more,
    // has no description, or ParseRes fails.
    bool ConvertResponse(const char* guid, CRetParse& result);

    bool ConvertXmlToPlainText(const char*, char*) override { return false; }
    // The line (with the text of a report still waiting for its end character in front) is a
    // report of the description file: a report thread is started for it, or it waits for the
    // next lines. `line` holds `length` bytes, NUL bytes included.
    bool IsURC(const char* line, unsigned length) override;
    bool ConvertURCToXml(const char*, char**) override { return false; }
    bool ConvertResponseToXml(const char*, char**) override { return false; }
    // Ends the report threads (see WaitForReports), drops the descriptions, the pending text
    // and the long-message store's parts, and destroys the instance. Not from a report thread
    // or a callback.
    void Release() override;
    ~CXmlParser() override;

    // No report thread is started from now on (until ResumeReports); running ones go on.
    void StopReports();
    void ResumeReports();
    // Returns once every report thread started so far has ended (the calling thread excepted).
    void WaitForReports();
    std::size_t RunningReports() const;

    // The callbacks: stored and read atomically; a null pointer clears one.
    static void SetMsgNotify(PFN_MsgNotify callback) { m_pMsgNotify.store(callback); }
    static void SetModeNotify(PFN_ModeNotify callback) { m_pModeNotify.store(callback); }
    static void SetMediumFullNotify(PFN_MediumFullNotify callback) {
        m_pMediumFullNotify.store(callback);
    }
    static PFN_MsgNotify MsgNotify() { return m_pMsgNotify.load(); }
    static PFN_ModeNotify ModeNotify() { return m_pModeNotify.load(); }
    static PFN_MediumFullNotify MediumFullNotify() { return m_pMediumFullNotify.load(); }

    // A message's body from a report's text or a read reply (see LongSms.h), written into
    // `out` (at most `capacity` bytes: format 1 ends with a NUL, format 6 with a zero unit when
    // there is room) with its length in outLength. 0 done (also with nothing when the text has
    // no CR LF); 1 no end marker or a format other than 1 and 6; 14 a part of a long message
    // whose other parts are missing (out then holds the part's own text). `out` holds an empty
    // text whenever nothing was written. `sender` keys the long-message store.
    static int GetSmsData(const char* text, unsigned length, char* out, unsigned capacity,
                          unsigned format, int& outLength, bool hexBody, const char* sender);
    static bool GetLongSms(const char* sender, std::string& text, int reference, int total,
                           int sequence);
    static void ClearLongSms(int reference);
    static CLongSmsStore& LongSmsStore();

  private:
    struct ReportThread {
        boost::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    CXmlParser() = default;
    void StartReport(std::shared_ptr<CUrcParse> report);
    void ReapFinished();

    mutable boost::mutex listMutex_;
    std::vector<CATInfoPtr> reports_;
    std::vector<CATInfoPtr> commands_;

    boost::mutex pendingMutex_;
    std::string pending_;

    mutable boost::mutex threadsMutex_;
    bool acceptReports_ = true;
    std::list<ReportThread> threads_;

    static std::atomic<PFN_MsgNotify> m_pMsgNotify;
    static std::atomic<PFN_ModeNotify> m_pModeNotify;
    static std::atomic<PFN_MediumFullNotify> m_pMediumFullNotify;
};

}  // namespace vat
