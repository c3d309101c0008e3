#pragma once
// The data-card protocol: what the UIM manager, the network manager, the client and the account
// plug-in call on the opened card. The device manager's data-card object (LMDeviceMgr::cdmaObj,
// class LMCdmaMgr) implements it; it exists from the first supported card on and lives for the
// process, whether or not a card is open now.
//
// Contract, for every operation:
// - Any thread. Calls that reach the card block the caller for the length of one AT command
//   (or its time-out); calls from several threads are served one at a time.
// - Without an opened card (engine not loaded, or the engine lacks the operation's function)
//   nothing is sent and the operation answers its default: false, 0 bars, mode 2, -1 for the
//   status operations, an empty result for the readers.
// - Status operations return 0 for success, -1 when no engine can serve them, else the engine's
//   code (VeltranaAT.h: 4 time-out, 5 PIN refused, 6 PUK refused, ...).
// - PIN, PUK and passwords are passed to the card as given and never logged.
// - Records (_PIN_INFO, _STATUS_SPACE, _DEVICE_INFO) are the caller's; see each operation for
//   the size field it needs.
#include <QString>
#include <QVariantMap>
#include <optional>

#include "include/VeltranaAT.h"

class LMStandardAT {
  public:
    virtual ~LMStandardAT() = default;

    // True while an engine is loaded and the card is open.
    virtual bool IsLoaded() = 0;
    // True when the card's AT port is known (the card's record has its path).
    virtual bool IsHavePCUIDevice() = 0;
    // Closes the card when it is open and present (the client at exit); 0.
    virtual int tryUnloadDevice() = 0;
    // Closes the card whenever an engine is loaded; 0.
    virtual int unloadDevice() = 0;

    // The PIN state, from a cache that every PIN operation and every load or unload empties
    // (state 0 without an engine). 0 or the engine's code; -1 for a null record.
    virtual int getPinStateInfo(_PIN_INFO* info) = 0;
    // `tryTimes` (may be null) gets the tries left as the card reports them after a refusal
    // (result 5, or 6 for the PUK); it is not written when no engine serves the call.
    virtual int verifyPinWithCode(const QString& pin, int* tryTimes) = 0;
    // state true switches PIN protection on, false off.
    virtual int enablePinWithCode(const QString& pin, bool state, int* tryTimes) = 0;
    virtual int moidfyPinWithOldCode(const QString& oldCode, const QString& newCode,
                                     int* tryTimes) = 0;
    virtual int unlockWithPukCode(const QString& puk, const QString& newPin, int* pukTimes) = 0;

    // Signal bars 0 to 5 (0 without an engine or when the card reports no value).
    virtual int get1XSignal() = 0;
    virtual int getHdrSignal() = 0;
    // The card's system mode (sys_mode of ^SYSINFO); 2 without an engine or when the read fails.
    virtual int getPreMode() = 0;
    // 2 1X, 4 EV-DO, 8 automatic.
    virtual int setPreMode(int mode) = 0;
    virtual int setDialAccount(const QString& account, const QString& password) = 0;

    // From the card's device-list record, engine or not; null before the first card.
    virtual QString getModemName() = 0;  // base name of the modem port
    virtual QString getDeviceModel() = 0;

    // Sends one SMS from device memory. The number must fit 63 bytes and the text 2047 bytes
    // (ASCII as it is, other characters in GBK); -2 when they do not or a character has no
    // GBK form.
    virtual int sendMessage(const QString& number, const QString& content) = 0;
    // The SMS dictionary ("MsgID" = msgId, "PhoneNum", "Content", "RecvTime", "Storage" =
    // storage) of the message at `msgId` in `storage` (1 device memory, 2 card); empty when it
    // cannot be read.
    virtual std::optional<QVariantMap> readMessage(int storage, int msgId) = 0;
    // Deletes the message at `msgId` in `storage`.
    virtual int delMessage(int storage, int msgId) = 0;
    // Fills `status` (zeroed and sized here); -1 for a null record.
    virtual int getMessageSpaceStatus(_STATUS_SPACE* status) = 0;

    // -1 pauses the engine's background polling (the dial-up does, before dialling); any other
    // value resumes it that many seconds from now.
    virtual int setCmdDelayTime(int value) = 0;
    // The card's IMSI; null when it cannot be read or no card is present.
    virtual QString getIMSI() = 0;
    // Fills `info` when its size field is DV_SIZE_DEVICE_INFO and an engine serves the call;
    // otherwise returns 0 and leaves the record untouched (check bCardPresent).
    virtual int getDeviceInfo(_DEVICE_INFO* info) = 0;
};
