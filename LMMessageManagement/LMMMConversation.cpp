/*
 * Turns SMS records into header-and-text lines and writes such lines into a text widget.
 * boardLines and pageLines differ in how they build the header; both pick its colour by whether
 * smsType marks the message as the user's own. setConversation replaces the widget's text but does
 * not scroll, so a caller that wants the newest message in view calls scrollToEnd after it.
 */
#include "LMMessageManagement/LMMMConversation.h"

#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include "LMDataMgr/MessageRecords.h"
#include "LMMessageManagement/LMMMDataTransformer.h"

namespace lmmm {

namespace {
constexpr qint64 kOwnMessage = 1;
}

QColor ownHeaderColor() {
    return QColor::fromRgbF(0, 0, 1, 1);
}

QColor otherHeaderColor() {
    return QColor::fromRgbF(0.93f, 0.49f, 0.02f, 1);
}

void setConversation(QTextEdit& board, const std::vector<ConversationLine>& lines) {
    board.clear();
    QTextCursor cursor(board.document());
    cursor.movePosition(QTextCursor::End);
    // Passed explicitly with the text, because the cursor would otherwise go on in the header's
    // colour.
    const QTextCharFormat plain;
    for (const ConversationLine& line : lines) {
        QTextCharFormat header;
        header.setForeground(line.color);
        // One line with header "A" and text "hi" gives "\nA\nhi\n", so the next header's break
        // leaves an empty line between two messages.
        cursor.insertText(QStringLiteral("\n") + line.header, header);
        cursor.insertText(QStringLiteral("\n") + line.text + QStringLiteral("\n"), plain);
    }
}

void scrollToEnd(QTextEdit& board) {
    board.moveCursor(QTextCursor::End);
    if (QScrollBar* bar = board.verticalScrollBar())
        bar->setValue(bar->maximum());
}

std::vector<ConversationLine> boardLines(const std::vector<std::shared_ptr<LMSms>>& messages) {
    std::vector<ConversationLine> lines;
    lines.reserve(messages.size());
    for (const auto& sms : messages) {
        // Null entries are dropped, so the result can be shorter than the input and its indexes
        // need not match.
        if (!sms)
            continue;
        const bool own = sms->smsType() == kOwnMessage;
        lines.push_back(
            {sms->recieverPhoneNumber() + u' ' + LMMMDataTransformer::dateText(sms->sendTime()),
             own ? ownHeaderColor() : otherHeaderColor(), sms->smsContent()});
    }
    return lines;
}

std::vector<ConversationLine> pageLines(const std::vector<std::shared_ptr<LMSms>>& messages,
                                        const QString& number, const QString& name) {
    std::vector<ConversationLine> lines;
    lines.reserve(messages.size());
    for (const auto& sms : messages) {
        if (!sms)
            continue;
        const bool own = sms->smsType() == kOwnMessage;
        // For own messages both name and number are ignored.
        const QString who = own ? QStringLiteral("您说") : (name.isEmpty() ? number : name);
        lines.push_back({who + u' ' + LMMMDataTransformer::dateText(sms->sendTime()),
                         own ? ownHeaderColor() : otherHeaderColor(), sms->smsContent()});
    }
    return lines;
}

}  // namespace lmmm
