#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>

#include "desktop/alert_sheet.h"
#include "desktop/desktop_view.h"

void DesktopView::detailsFromButton() {
    const std::shared_ptr<HostCommands> host = host_.lock();
    if (!host) return;
    // The report of this moment, as the sheet's accessory; the sheet never refreshes it.
    auto* report = new QPlainTextEdit(host->diagnostics());
    report->setObjectName(QStringLiteral("detailsText"));
    report->setReadOnly(true);
    QFont reportFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    reportFont.setPointSize(11);
    reportFont.setWeight(QFont::Normal);
    report->setFont(reportFont);
    report->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    report->setFixedSize(520, 260);

    auto* buttons = new QDialogButtonBox();
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));

    const AlertSheet sheet = makeAlertSheet(
        window.load(), QStringLiteral("details"), QStringLiteral("Pelmora"), QStringLiteral("Details"),
        QStringLiteral("For someone helping you. It holds no password or credential."), report, buttons);
    // Once in its dialog, so that the dialog knows it as the one that Enter presses.
    close->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet.dialog, &QDialog::reject);

    // Window-modal and returning at once: closing the sheet does nothing more.
    sheet.dialog->open();
}
