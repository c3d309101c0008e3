/*
 * Runs the export and import dialogues and hands the chosen path to the context's file manager.
 * Both start with checks that can end in an alert, then open a file panel and finish in its
 * callback, so control returns to the caller before any file is touched. setMessageType must
 * follow each view switch, because the export passes on the kind it stored. Import takes no
 * account of that kind and posts a refresh notification at its end.
 */
#include "LMMessageManagement/LMMMFileManager.h"

#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include "LMDataMgr/WallClock.h"
#include "LMDataMgr/messagefiles/MessageFileManager.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "platform/foundation/NotificationCenter.h"

using lumora::ui::Alert;
using lumora::ui::FileChoice;
using lumora::ui::FileChooser;
using lumora::ui::FileFilter;
using lumora::ui::FileRequest;

namespace {
const QString kNotLoggedIn = QStringLiteral("敬爱的用户，您还没有登录，请登录！");
const QString kNothing = QStringLiteral("敬爱的用户，您没有消息记录。");
}  // namespace

LMMMFileManager::LMMMFileManager(std::shared_ptr<const LMMMContext> context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {}

void LMMMFileManager::setMessageType(qint64 viewIndex) {
    switch (viewIndex) {
        case 10000:
            messageType_ = kSms;
            break;
        case 10001:
            messageType_ = kPakage;
            break;
        case 10002:
            messageType_ = kSystem;
            break;
        default:
            messageType_ = 0;
            break;
    }
}

void LMMMFileManager::showAlertMessage(const QString& text, Alert::Style style, QWidget*) {
    // An empty text returns before the prompter is reached.
    if (text.isEmpty())
        return;
    lumora::ui::Prompter::current().runAlert(
        Alert{style, text, QString(), {QStringLiteral("确定")}});
}

// Both values go into one arg() call, which replaces the markers in a single pass: a user name
// that itself contains "%2" stays as it is. User "Li" on 5 March 2024 gives "Li的消息记录_20240305".
QString LMMMFileManager::suggestedName(const QString& user, const QDateTime& now) {
    return QStringLiteral("%1的消息记录_%2")
        .arg(user, now.toLocalTime().toString(QStringLiteral("yyyyMMdd")));
}

FileRequest LMMMFileManager::exportRequest(const QString& user, const QDateTime& now) {
    FileRequest r;
    r.mode = FileRequest::Mode::Save;
    r.title = QStringLiteral("导出消息记录");
    r.suggestedName = suggestedName(user, now);
    r.nameLabel = QStringLiteral("导出:");
    // exportPath tells the formats apart by position in this list, so the order here and the index
    // 1 tested there must change together.
    r.filters = {FileFilter{QStringLiteral("文本文件"), {QStringLiteral("txt")}},
                 FileFilter{QStringLiteral("消息备份"), {QStringLiteral("db")}}};
    r.selectedFilter = 0;
    return r;
}

QString LMMMFileManager::exportPath(const FileChoice& choice, bool* asText) {
    // Any index other than 1 means text, so a choice without a filter is written as txt.
    const bool db = choice.selectedFilter == 1;
    if (asText)
        *asText = !db;
    const QFileInfo chosen(choice.path());
    QString name = chosen.fileName();
    // Only the last extension goes: "a.b.txt" becomes "a.b", and with the db filter the file is
    // "a.b.db". A dot in first place is kept, since cutting there would leave an empty name:
    // ".txt" gives ".txt.txt".
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name.truncate(dot);
    return chosen.absolutePath() + u'/' + name + u'.' +
           (db ? QStringLiteral("db") : QStringLiteral("txt"));
}

void LMMMFileManager::exportMessages(const RecordList& list, const QString& user, QWidget* window) {
    if (user.isEmpty()) {
        showAlertMessage(kNotLoggedIn, Alert::Style::Warning, window);
        return;
    }
    if (list.empty()) {
        showAlertMessage(kNothing, Alert::Style::Warning, window);
        return;
    }
    // Taken before the panel opens, so that a view switch while it is up cannot pair this list
    // with another kind.
    const qint64 kind = messageType_;
    // The panel can outlive this object; the guarded pointer turns null then and the callback does
    // nothing.
    QPointer<LMMMFileManager> self(this);
    // The callback holds its own copy of the list, whose shared pointers keep the records alive
    // until the panel ends.
    FileChooser::current().beginChoose(
        window, exportRequest(user, lumora::wallClockNow()),
        [self, list, kind, window](std::optional<FileChoice> choice) {
            // Cancelling gives no choice; it ends silently, without an alert.
            if (!self || !choice || choice->path().isEmpty())
                return;
            bool asText = true;
            // The path is rebuilt from the folder, the name and the filter, so the alerts below
            // name the file really passed on, which can differ from the one typed.
            const QString path = exportPath(*choice, &asText);
            const bool ok = self->context_->fileManager()->exportMessages(list, kind, path, asText);
            if (ok)
                showAlertMessage(QStringLiteral("敬爱的用户，消息记录已成功导出:<%1>").arg(path),
                                 Alert::Style::Informational, window);
            else
                showAlertMessage(QStringLiteral("敬爱的用户，消息记录导出失败:<%1>").arg(path),
                                 Alert::Style::Warning, window);
        });
}

void LMMMFileManager::importMessagesOfCurrentUser(const QString& user, QWidget* window) {
    if (user.isEmpty()) {
        showAlertMessage(kNotLoggedIn, Alert::Style::Warning, window);
        return;
    }
    FileRequest r;
    r.mode = FileRequest::Mode::OpenFile;
    r.title = QStringLiteral("导入消息记录");
    r.filters = {FileFilter{QStringLiteral("消息备份"), {QStringLiteral("db")}}};
    QPointer<LMMMFileManager> self(this);
    // The user is captured by value: the import goes to the account named when the panel was
    // opened.
    FileChooser::current().beginChoose(
        window, r, [self, user, window](std::optional<FileChoice> choice) {
            if (!self || !choice || choice->path().isEmpty())
                return;
            const QString path = choice->path();
            const bool ok = self->context_->fileManager()->importMessagesFromFile(path, user);
            if (ok)
                showAlertMessage(QStringLiteral("敬爱的用户，消息记录已成功导入:<%1>").arg(path),
                                 Alert::Style::Informational, window);
            else
                showAlertMessage(QStringLiteral("敬爱的用户，消息记录导入失败:<%1>").arg(path),
                                 Alert::Style::Warning, window);
            // Tested again because this object may be gone by the time the alert has returned. The
            // alerts need no such test, being static.
            if (self)
                self->context_->notificationCenter().post(
                    QString::fromLatin1(lmmm::kRefreshTableView));
        });
}
