/*
 * Shows one message in a dialog that is built on first need, by showSheet or setMessage, whichever
 * comes first. Closing it normally goes through the dialog's finished signal, which posts the
 * close notification; closeMessageReaderWhenQuite cuts that connection first and so stays silent.
 */
#include "LMMessageManagement/LMMMMessageReader.h"

#include <QDialog>
#include <QFontMetrics>
#include <QPlainTextEdit>

#include "LMMessageManagement/LMMMMessageViewOfCP.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui_LMMMMessageView.h"

LMMMMessageReader::LMMMMessageReader(lumora::NotificationCenter& center, QObject* parent)
    : QObject(parent), center_(center) {}

LMMMMessageReader::~LMMMMessageReader() {
    // The pointer is already null if a parent window destroyed the dialog, and deleting null does
    // nothing.
    delete window_.data();
}

void LMMMMessageReader::loadWindow() {
    // If the dialog was destroyed with its parent, a new one is built here together with new form
    // pointers.
    if (window_)
        return;
    auto* dialog = new QDialog;
    ui_ = std::make_unique<Ui::LMMMMessageView>();
    ui_->setupUi(dialog);
    // The text is indented by one tab after the sender: four spaces wide.
    ui_->messageReader->setTabStopDistance(
        ui_->messageReader->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
    connect(ui_->closeMessageReader, &QPushButton::clicked, this,
            &LMMMMessageReader::closeMessageReader);
    window_ = dialog;
}

void LMMMMessageReader::showSheet(QWidget* parentWindow) {
    loadWindow();
    QDialog* dialog = window_;
    if (parentWindow) {
        // Setting a parent resets the window flags, so they are passed again with Dialog; without
        // it the dialog would be embedded in the parent as a child widget. From now on the parent
        // also owns the dialog.
        dialog->setParent(parentWindow->window(), dialog->windowFlags() | Qt::Dialog);
        placeBesideParent(dialog, parentWindow->window());
    }
    dialog->setWindowModality(parentWindow ? Qt::WindowModal : Qt::ApplicationModal);
    QPointer<LMMMMessageReader> self(this);
    connect(dialog, &QDialog::finished, this, [self, dialog] {
        dialog->hide();
        dialog->close();
        if (self)
            self->center_.post(QString::fromLatin1(lmmm::kCloseMessageReader));
    });
    dialog->open();
}

void LMMMMessageReader::setMessage(const LMMMMessageModel& row) {
    loadWindow();
    ui_->messageInfo->setText(row.messageDate);
    // Sender "Li" and content "hi" give "Li:", a line break, a tab and "hi". The single arg() call
    // leaves a "%2" within the sender alone.
    ui_->messageReader->setPlainText(
        QStringLiteral("%1:\n\t%2").arg(row.messageSender, row.messageContent));
}

void LMMMMessageReader::closeMessageReader() {
    // accept() emits finished, which leads to the notification.
    if (window_)
        window_->accept();
}

void LMMMMessageReader::closeMessageReaderWhenQuite() {
    if (!window_)
        return;
    // Must come before the close, so that a finished signal it may cause no longer reaches this
    // object.
    disconnect(window_, nullptr, this, nullptr);
    window_->hide();
    window_->close();
}

QString LMMMMessageReader::dateText() const {
    // The window is tested, not the form, because the form's pointers dangle once the dialog is
    // destroyed.
    return window_ ? ui_->messageInfo->text() : QString();
}

QString LMMMMessageReader::messageText() const {
    return window_ ? ui_->messageReader->toPlainText() : QString();
}
