/*
 * Builds two adjoining tool buttons and reports a click on either as its segment number, 0 or 1.
 */
#include "LMMessageManagement/LMMMSegmentedControl.h"

#include <QHBoxLayout>
#include <QToolButton>

LMMMSegmentedControl::LMMMSegmentedControl(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString titles[2] = {QStringLiteral("◀ 上一页"), QStringLiteral("下一页 ▶")};
    for (int i = 0; i < 2; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("segment%1").arg(i));
        b->setText(titles[i]);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        layout->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, i] {
            // Stored before the signal, so a slot that reads selectedSegment() gets the new
            // segment.
            selected_ = i;
            emit segmentClicked(i);
        });
        buttons_[i] = b;
    }
}

void LMMMSegmentedControl::setEnabledForSegment(bool enabled, int segment) {
    if (QToolButton* b = button(segment))
        b->setEnabled(enabled);
}

bool LMMMSegmentedControl::isEnabledForSegment(int segment) const {
    const QToolButton* b = button(segment);
    return b && b->isEnabled();
}

// Any other number gives null, which makes setEnabledForSegment do nothing and isEnabledForSegment
// return false.
QToolButton* LMMMSegmentedControl::button(int segment) const {
    return segment == 0 || segment == 1 ? buttons_[segment] : nullptr;
}
