#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "host/host.h"
#include "platform/app_icon.h"

void PLHost::detailsFromButton() {
    // An alert as a sheet: the icon on the left; beside it the message, the informative text, the
    // report, and the one button below them.
    auto* sheet = new QDialog(window.load());
    sheet->setObjectName(QStringLiteral("detailsSheet"));
    sheet->setWindowTitle(QStringLiteral("Pelmora"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);

    auto* icon = new QLabel();
    icon->setPixmap(appIcon().pixmap(64, 64));

    auto* message = new QLabel(QStringLiteral("Details"));
    message->setObjectName(QStringLiteral("detailsMessage"));
    QFont messageFont = message->font();
    messageFont.setBold(true);
    message->setFont(messageFont);

    auto* informative =
        new QLabel(QStringLiteral("For someone helping you. It holds no password or credential."));
    informative->setObjectName(QStringLiteral("detailsInformative"));
    informative->setWordWrap(true);

    // The report of this moment; the sheet never refreshes it.
    auto* report = new QPlainTextEdit(diagnostics());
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
    close->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);

    auto* grid = new QGridLayout(sheet);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(message, 0, 1);
    grid->addWidget(informative, 1, 1);
    grid->addWidget(report, 2, 1);
    grid->addWidget(buttons, 3, 0, 1, 2);

    // Window-modal and returning at once: closing the sheet does nothing more.
    sheet->open();
}
