#pragma once
// The registration state of the card in use: what the number look-up and the operator's SMS
// told about it. Kept for the process; reset() when the card is removed.
//
// Thread: the main thread only (the plug-in hands every event to it first). The process's
// object is created under a lock on first use.
#include <QString>

class LMPassportInfo {
  public:
    static LMPassportInfo& defaultInfo();

    QString imsi;
    QString mobile;    // the card's number, from the look-up
    QString userName;  // the registered account, from the SMS
    QString password;
    bool isRegistered = false;

    void reset() { *this = LMPassportInfo(); }
};
