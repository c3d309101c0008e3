#pragma once
// One recognised report of the card and its handling on a report thread: a new message
// (stored: read from its storage; delivered: its body taken from the report), a message-sent
// report (ignored), a new system mode, the EV-DO signal, a full storage. The handlers update
// the polling cache and call the callbacks; a stored message is read through the command
// queue like any caller's command.
#include <memory>
#include <string>

#include "VeltranaAT/AtInfo.h"
#include "VeltranaAT/RetParse.h"

namespace vat {

class CUrcParse {
  public:
    // `text`: the report's text without its leading CR and LF; `values` its parsed values.
    CUrcParse(CATInfoPtr variant, std::string text, CRetParsePtr values);
    virtual ~CUrcParse() = default;

    // Tries the handlers in order and stops at the first that takes the report: "MESSAGE"
    // (exact), "MESSAGE_REPORT", "MODE", "HDRRSSI" (any case), "MSGMEDIUM_FULL" (exact).
    virtual bool Parse();

    const std::string& Text() const { return text_; }
    const std::string& Name() const { return variant_->Name(); }
    const std::string& Type() const { return variant_->Recv().type; }
    const CRetParse& Values() const { return *values_; }

  protected:
    virtual bool Urc_RecvMessage();
    virtual bool Urc_MessageReport();
    virtual bool Urc_ModeChange();
    virtual bool Urc_Hdrrssi();
    virtual bool Urc_MediumFull();

  private:
    CATInfoPtr variant_;
    std::string text_;
    CRetParsePtr values_;
};

// The body of a report thread.
void ReportProcThread(const std::shared_ptr<CUrcParse>& report);

}  // namespace vat
