// Conversation boards and history pages.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include "LMMessageManagement/LMMMConversation.h"
#include "LMMessageManagement/LMMMMessageViewOfCP.h"
#include "LMMessageManagement/LMMMSegmentedControl.h"
#include "LMMessageManagement/LMPersonSmsHistoryViewDelegate.h"
#include "LMMessageManagement/tests/MMFixture.h"

using namespace mmtest;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::screenshot;

namespace {

const QString kPeer = QStringLiteral("13800000001");

// Header and text fragments of a board: each text with the colour it was given (invalid for
// none).
struct Fragment {
    QString text;
    QColor color;
    // Tells headers from message texts: texts() keeps the fragments without a colour.
    bool colored;
};
std::vector<Fragment> fragments(const QTextEdit& board) {
    std::vector<Fragment> out;
    // A fragment is a run of text in one format, so a header and its message come out separately
    // even within one block.
    for (QTextBlock b = board.document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat fmt = f.charFormat();
            // The property itself is tested because foreground() gives a default brush, whose
            // colour is black, when none was set.
            const bool colored = fmt.hasProperty(QTextFormat::ForegroundBrush);
            out.push_back({f.text(), colored ? fmt.foreground().color() : QColor(), colored});
        }
    }
    return out;
}

struct BoardFixture : MMFixture {
    // `n` SMS with the peer, alternately received and own, one minute apart, oldest first.
    void exchange(int n, const QString& peer = kPeer) {
        for (int i = 0; i < n; ++i) {
            // Even indexes are received and odd ones own, so three SMS are received, own,
            // received. Each call starts again at the same time and at "消息1", so a second exchange
            // with one peer falls among the first in time.
            const bool own = i % 2 == 1;
            addSms(own ? accountName : peer, own ? peer : accountName, daysAgo(1).addSecs(60 * i),
                   QStringLiteral("消息%1").arg(i + 1), own ? 1 : 2);
        }
    }
    std::unique_ptr<LMPersonSmsHistoryViewDelegate> history(const QString& name = {}) {
        auto v = entry->msgViewControllerWithContactPhoneNum(kPeer, name);
        // The entry returns the interface; the cast gives the tests the controls and page numbers,
        // and holds because the entry makes exactly this class.
        return std::unique_ptr<LMPersonSmsHistoryViewDelegate>(
            static_cast<LMPersonSmsHistoryViewDelegate*>(v.release()));
    }
    static QStringList texts(const QTextEdit& board) {
        QStringList out;
        for (const Fragment& f : fragments(board))
            if (!f.colored)
                out << f.text.trimmed();
        return out;
    }
};

TEST(History, PagesOpenOnTheNewest) {
    struct Case {
        int sms;
        const char* label;
        QStringList shown;
    };
    // The boundaries of a 20-message page: 45 gives three pages with five SMS on the last, 40
    // exactly two and 20 exactly one, with no empty page after them. An empty list means the texts
    // are not compared.
    const Case cases[] = {
        {45, "第3/3页", {"消息41", "消息42", "消息43", "消息44", "消息45"}},
        {40, "第2/2页", {}},
        {20, "第1/1页", {}},
        {0, "第0/0页", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sms);
        // A new store for each case, so the counts do not add up.
        BoardFixture fx;
        fx.exchange(c.sms);
        auto h = fx.history();
        EXPECT_EQ(h->lablePageInfo()->text(), QString::fromUtf8(c.label));
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(BoardFixture::texts(*h->messageBoard()), c.shown);
        }
        if (c.sms == 40) {
            // The second page starts at offset 20, so its first message is number 21.
            EXPECT_EQ(BoardFixture::texts(*h->messageBoard()).first(), QStringLiteral("消息21"));
        }
        // No later page from the newest; no earlier one from the only page or without any.
        EXPECT_FALSE(h->segmentGuide()->isEnabledForSegment(1));
        // An earlier page exists only from the 21st message on.
        EXPECT_EQ(h->segmentGuide()->isEnabledForSegment(0), c.sms > 20);
        if (c.sms == 0) {
            // The index of the newest page: (0 + 19) / 20 - 1 is -1.
            EXPECT_EQ(h->pageCount(), -1);
            EXPECT_TRUE(h->messageBoard()->toPlainText().isEmpty());
            // Even asked for, the earlier page fetches nothing.
            h->guideEvent(0);
            EXPECT_EQ(h->currentPage(), -1);
            EXPECT_EQ(h->lablePageInfo()->text(), QStringLiteral("第0/0页"));
        }
    }
}

TEST(History, TheGuideWalksThePages) {
    BoardFixture fx;
    fx.exchange(45);
    auto h = fx.history();
    LMMMSegmentedControl& guide = *h->segmentGuide();
    // Clicks the real button, so the connection to guideEvent() is tested too.
    QTest::mouseClick(guide.button(0), Qt::LeftButton);
    EXPECT_EQ(h->lablePageInfo()->text(), QStringLiteral("第2/3页"));
    // The middle page of three has a neighbour on both sides.
    EXPECT_TRUE(guide.isEnabledForSegment(0));
    EXPECT_TRUE(guide.isEnabledForSegment(1));
    QTest::mouseClick(guide.button(0), Qt::LeftButton);
    EXPECT_EQ(h->lablePageInfo()->text(), QStringLiteral("第1/3页"));
    EXPECT_FALSE(guide.isEnabledForSegment(0));
    // Page 0 is the oldest, and its messages run oldest first.
    EXPECT_EQ(BoardFixture::texts(*h->messageBoard()).first(), QStringLiteral("消息1"));
    EXPECT_EQ(BoardFixture::texts(*h->messageBoard()).size(), 20);
    // Two steps lead from the first page back to the third.
    QTest::mouseClick(guide.button(1), Qt::LeftButton);
    QTest::mouseClick(guide.button(1), Qt::LeftButton);
    EXPECT_EQ(h->lablePageInfo()->text(), QStringLiteral("第3/3页"));
    EXPECT_FALSE(guide.isEnabledForSegment(1));

    // A refresh shows the same page again (new SMS on it show); the pages are counted again
    // only by reloadData.
    fx.exchange(16);
    fx.center.post(QString::fromLatin1(lmmm::kRefreshMessageBoard));
    // There are 61 SMS now, so the page at offset 40 is full, where it held five before.
    EXPECT_EQ(BoardFixture::texts(*h->messageBoard()).size(), 20);
    EXPECT_EQ(h->lablePageInfo()->text(), QStringLiteral("第3/3页"));
    h->reloadData();
    // Counting again gives (61 + 19) / 20 = 4 pages. The view moves to the newest, which holds the
    // one message left after 60.
    EXPECT_EQ(h->lablePageInfo()->text(), QStringLiteral("第4/4页"));
    EXPECT_EQ(BoardFixture::texts(*h->messageBoard()).size(), 1);
    h->view()->resize(360, 420);
    screenshot(*h->view(), QStringLiteral("LMPersonSmsHistoryView"));
}

TEST(History, HeadersNameAndColourTheSender) {
    // With a name the header shows it; with an empty one it falls back to the number.
    for (const QString& name : {QStringLiteral("张三"), QString()}) {
        BoardFixture fx;
        fx.exchange(2);
        auto h = fx.history(name);
        const auto f = fragments(*h->messageBoard());
        std::vector<Fragment> headers;
        for (const Fragment& x : f)
            if (x.colored)
                headers.push_back(x);
        // One received and one own SMS, so one header of each kind, in that order. The test stops
        // here if not, since both are indexed below.
        ASSERT_EQ(headers.size(), 2u);
        const QString date0 = LMMMDataTransformer::dateText(fx.daysAgo(1));
        EXPECT_EQ(headers[0].text, (name.isEmpty() ? kPeer : name) + u' ' + date0);
        EXPECT_EQ(headers[0].color, lmmm::otherHeaderColor());
        // Only the beginning is compared, as this SMS is a minute later than the date worked out
        // above.
        EXPECT_TRUE(headers[1].text.startsWith(QStringLiteral("您说 ")));
        EXPECT_EQ(headers[1].color, lmmm::ownHeaderColor());
    }
    // Pins the colours themselves; the checks above would pass with any pair of values.
    EXPECT_EQ(lmmm::ownHeaderColor(), QColor::fromRgbF(0, 0, 1));
    EXPECT_EQ(lmmm::otherHeaderColor(), QColor::fromRgbF(0.93f, 0.49f, 0.02f));
}

TEST(Board, SharedBoardFollowsTheNumber) {
    BoardFixture fx;
    fx.exchange(3);
    fx.exchange(1, QStringLiteral("13900000009"));
    QWidget* view = fx.entry->messageBoardOfUser(QStringLiteral("u1"), kPeer);
    ASSERT_NE(view, nullptr);
    LMMMMessageViewOfCP* board = fx.entry->messageBoard();
    // The SMS with the other number is in the same store and must not show.
    EXPECT_EQ(BoardFixture::texts(*board->messageBoard()),
              (QStringList{"消息1", "消息2", "消息3"}));
    // Headers: the receiver's number and the date, coloured by kind.
    const auto f = fragments(*board->messageBoard());
    // The first SMS came from the peer, so its receiver is the account itself. The history view
    // differs here: its headers name the sender.
    EXPECT_EQ(f[0].text.trimmed(),
              fx.accountName + u' ' + LMMMDataTransformer::dateText(fx.daysAgo(1)));
    EXPECT_EQ(f[0].color, lmmm::otherHeaderColor());

    // A second number replaces the first conversation, in the same board.
    EXPECT_EQ(fx.entry->messageBoardOfUser(QString(), QStringLiteral("13900000009")), view);
    // Just the second number's only message, with nothing left of the first conversation.
    EXPECT_EQ(BoardFixture::texts(*board->messageBoard()), QStringList{"消息1"});
    // An empty number gives no view.
    EXPECT_EQ(fx.entry->messageBoardOfUser(QString(), QString()), nullptr);

    // Without a user the board is not refreshed.
    fx.exchange(1, QStringLiteral("13900000009"));
    fx.entry->refreshMessageBoard();
    // Two SMS with this number are stored by now, but the board still shows the one it was filled
    // with.
    EXPECT_EQ(BoardFixture::texts(*board->messageBoard()).size(), 1);
}

TEST(Board, ShownAsASheetOnce) {
    BoardFixture fx;
    fx.exchange(2);
    // The manager window serves as the parent the sheet is attached to.
    LMMMWindowController& w = fx.open();
    auto board = fx.entry->messageBoardInstance();
    // Holds because messageBoardInstance() makes exactly this class. The board belongs to the
    // test, and the entry does not track it.
    auto* ours = static_cast<LMMMMessageViewOfCP*>(board.get());
    ours->showMessagesOfUser(QStringLiteral("u1"), kPeer, w.window());
    ASSERT_NE(ours->window(), nullptr);
    EXPECT_TRUE(ours->window()->isVisible());
    EXPECT_EQ(ours->window()->windowModality(), Qt::WindowModal);
    // QRect::right() is the last column inside the rectangle, so one more is the first column
    // beside the window: with left 100 and width 800, right() is 899 and the sheet starts at 900.
    EXPECT_EQ(ours->window()->pos().x(), w.window()->geometry().right() + 1);
    screenshot(*ours->window(), QStringLiteral("LMMMMessageViewAboutCP"));
    // Once it knows its user it refreshes, and is not shown again.
    fx.exchange(1);
    fx.center.post(QString::fromLatin1(lmmm::kRefreshMessageBoard));
    // Two SMS from the start and the one just added.
    EXPECT_EQ(BoardFixture::texts(*ours->messageBoard()).size(), 3);
    ours->showMessagesOfUser(QStringLiteral("u2"), QStringLiteral("13900000009"), w.window());
    // The second call, with another user and number, leaves the target as it was.
    EXPECT_EQ(ours->currentTarget(), kPeer);
    // An empty number is refused; changing the person goes through this call, not through showing
    // the sheet again.
    EXPECT_FALSE(ours->setContactPerson(QString()));
    EXPECT_TRUE(ours->setContactPerson(QStringLiteral("13900000009")));

    // The sheet's end closes it and tells the entry, which drops its shared board.
    fx.entry->messageBoardOfUser(QString(), kPeer);
    // A weak pointer, so the test can see when the board is really deleted.
    QPointer<LMMMMessageViewOfCP> shared = fx.entry->messageBoard();
    // The button belongs to the test's own sheet, not to the shared board, yet its close notice
    // makes the entry drop the shared one.
    QTest::mouseClick(child<QPushButton>(*ours->window(), "closeMessageBoard"), Qt::LeftButton);
    EXPECT_FALSE(ours->window()->isVisible());
    // The entry forgets the board at once, but the deletion is deferred, so the object is checked
    // only after deleteReleased().
    EXPECT_EQ(fx.entry->messageBoard(), nullptr);
    fx.deleteReleased();
    ASSERT_TRUE(shared.isNull());
    // A board of another kind is not filled.
    EXPECT_EQ(fx.entry->messageBoardAboutContactPerson(kPeer, nullptr), nullptr);
    // Closing the sheet did not delete the test's own board, so it can still be filled.
    EXPECT_NE(fx.entry->messageBoardAboutContactPerson(kPeer, board.get()), nullptr);
}

}  // namespace
