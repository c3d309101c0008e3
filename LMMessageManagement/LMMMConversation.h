#pragma once
// The text of an SMS exchange as the boards show it: for each message a header line coloured
// by who sent it (own messages blue, all others orange) and the message text, uncoloured.
#include <QColor>
#include <QString>
#include <memory>
#include <vector>

class LMSms;
class QTextEdit;

namespace lmmm {

// Own messages (smsType 1) and all others.
QColor ownHeaderColor();
QColor otherHeaderColor();

struct ConversationLine {
    QString header;  // shown after a line break
    QColor color;
    QString text;
};

// Replaces the text of `board` with the lines: "\n<header>" in its colour, then "\n<text>\n".
void setConversation(QTextEdit& board, const std::vector<ConversationLine>& lines);
void scrollToEnd(QTextEdit& board);

// The board's lines: header "<receiver number> <date>".
std::vector<ConversationLine> boardLines(const std::vector<std::shared_ptr<LMSms>>& messages);
// A history page's lines: header "您说" for own messages, else the name (when not empty) or
// the number, then the date.
std::vector<ConversationLine> pageLines(const std::vector<std::shared_ptr<LMSms>>& messages,
                                        const QString& number, const QString& name);

}  // namespace lmmm
