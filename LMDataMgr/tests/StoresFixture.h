/*
 * Gives each test its own set of stores, wired to each other the way the code under test expects.
 * The member initialisers build everything, and the constructor then picks the account whose
 * folder the stores work in. The DataMgr and the notification centre are shared by all three
 * stores, so what one store writes or posts can be seen by the others. Tests add records through
 * the stores and check either the objects or the files beneath the folder.
 */
#pragma once
// The three record stores on a private data folder and notification centre, with the wall
// clock fixed (FakeClock: 2013-04-09 09:05:03 UTC) and an account logged in.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/WallClock.h"
#include "platform/core/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TempDir.h"

struct StoresFixture {
    static constexpr const char* kAccount = "13312345678";

    // Declaration order is construction order and must stay so: the folder needs the temporary
    // directory, the DataMgr needs the folder, and each store needs members above it. Destruction
    // runs in reverse.
    lumora::test::TempDir tmp;
    lumora::FakeClock clock;
    lumora::ScopedClock scopedClock{clock};
    lumora::NotificationCenter center;
    QString folder = QString::fromStdString(tmp.file("LumoraClient"));
    DataMgr base{folder, center};
    LMContactDataMgr contacts{base, center};
    LMSmsDataMgr sms{base, &contacts, center};
    LMMessageDataMgr messages{base, sms, center};

    StoresFixture() { base.setCurrentUid(kAccount); }

    QDateTime now() const { return lumora::wallClockNow(); }
    // Fractions count: 0.5 goes back 43,200,000 ms, and a negative number gives a time in the
    // future.
    QDateTime daysAgo(double days) const {
        return now().addMSecs(-static_cast<qint64>(days * 86400 * 1000));
    }
    // Stays with kAccount even after a test has switched the DataMgr to another account.
    QString accountFile(const QString& name) const {
        return folder + "/UserData/" + kAccount + "/" + name;
    }
    QString messagesFile() const { return folder + "/Messages"; }

    // A saved SMS; smsType and readStatus missing when negative.
    std::shared_ptr<LMSms> addSms(const QString& smsId, const QString& from, const QString& to,
                                  const QDateTime& time, qint64 type = 1, qint64 read = 0,
                                  const QString& content = {}) {
        auto ctx = sms.managedObjectContext();
        auto s = LMSmsDataMgr::newSms(sms);
        s->setSmsId(smsId);
        s->setSenderPhoneNumber(from);
        s->setRecieverPhoneNumber(to);
        s->setSendTime(time);
        if (type >= 0)
            s->setSmsType(type);
        if (read >= 0)
            s->setReadStatus(read);
        // Null and empty differ here: leaving the argument out gives "text of <id>", while an
        // explicit "" is stored as empty content.
        s->setSmsContent(content.isNull() ? "text of " + smsId : content);
        sms.saveMsg(s);
        return s;
    }
};

// The smsId of each record, in order.
template <class List>
QStringList smsIds(const List& list) {
    QStringList out;
    for (const auto& s : list)
        out << s->smsId();
    return out;
}
