#pragma once
// Export of stored messages through a save panel and import of a "db" backup through an open
// panel; the files themselves are MessageFileManager's. The panels are sheets on the manager
// window (FileChooser), the outcome an alert (Prompter).
//
// Export kind, set by every view switch: view 10000 gives 1200 (SMS), 10001 gives 1202
// (package), 10002 gives 1201 (system), any other view 0 (no export).
//
// Export: not logged in, or nothing to export, ends in an alert before any panel. The panel
// suggests "<user>的消息记录_<yyyyMMdd>" (today by Clock::current()) under the label "导出:",
// with the types "txt" (first) and "db"; the file is the chosen folder, the typed name without
// its extension, "." and the chosen type. Import: a "db" file; the tables are refreshed
// ("_NM_REFRESH_TABLE_VIEW_") whatever the outcome.
//
// Main thread only.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "LMDataMgr/store/Record.h"
#include "LMMessageManagement/LMMMContext.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/Prompter.h"

class QWidget;

class LMMMFileManager : public QObject {
    Q_OBJECT
  public:
    using RecordList = std::vector<std::shared_ptr<lumora::store::Record>>;
    static constexpr qint64 kSms = 1200;
    static constexpr qint64 kSystem = 1201;
    static constexpr qint64 kPakage = 1202;

    explicit LMMMFileManager(std::shared_ptr<const LMMMContext> context, QObject* parent = nullptr);

    void setMessageType(qint64 viewIndex);
    qint64 messageType() const { return messageType_; }

    void exportMessages(const RecordList& list, const QString& user, QWidget* window);
    void importMessagesOfCurrentUser(const QString& user, QWidget* window);

    // An application-modal alert with the text and one button "确定"; nothing for an empty
    // text. `window` is not used.
    static void showAlertMessage(const QString& text, lumora::ui::Alert::Style style,
                                 QWidget* window);

    // "<user>的消息记录_<yyyyMMdd>" for the local date of `now`.
    static QString suggestedName(const QString& user, const QDateTime& now);
    // The export request as the panel gets it.
    static lumora::ui::FileRequest exportRequest(const QString& user, const QDateTime& now);
    // The file an export choice names: its folder, its name without extension, "." and "txt"
    // (filter 0, or none) or "db" (filter 1).
    static QString exportPath(const lumora::ui::FileChoice& choice, bool* asText);

  private:
    std::shared_ptr<const LMMMContext> context_;
    qint64 messageType_ = kSms;
};
