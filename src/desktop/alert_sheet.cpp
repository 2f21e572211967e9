/*
 * Builds the dialog's widgets, names them from the prefix and arranges them in a grid, then hands
 * back the parts a caller may still change. The dialog is not shown here.
 */
#include "desktop/alert_sheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

#include "desktop/app_icon.h"

AlertSheet makeAlertSheet(QWidget* parent, const QString& prefix, const QString& title,
                          const QString& message, const QString& informative, QWidget* accessory,
                          QDialogButtonBox* buttons) {
    AlertSheet sheet;
    sheet.dialog = new QDialog(parent);
    sheet.dialog->setObjectName(prefix + QStringLiteral("Sheet"));
    sheet.dialog->setWindowTitle(title);
    // Closing deletes the dialog with its children, so the pointers in the returned AlertSheet
    // must not be used after that.
    sheet.dialog->setAttribute(Qt::WA_DeleteOnClose);

    auto* icon = new QLabel();
    icon->setPixmap(appIcon().pixmap(64, 64));

    auto* messageLabel = new QLabel(message);
    messageLabel->setObjectName(prefix + QStringLiteral("Message"));
    QFont messageFont = messageLabel->font();
    messageFont.setBold(true);
    messageLabel->setFont(messageFont);

    sheet.informative = new QLabel(informative);
    sheet.informative->setObjectName(prefix + QStringLiteral("Informative"));
    // Markup in the informative text is shown literally instead of being rendered.
    sheet.informative->setTextFormat(Qt::PlainText);
    sheet.informative->setWordWrap(true);

    sheet.grid = new QGridLayout(sheet.dialog);
    // Keeps the dialog at its size hint, so it follows its contents and the user cannot resize it.
    sheet.grid->setSizeConstraint(QLayout::SetFixedSize);
    sheet.grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    sheet.grid->addWidget(messageLabel, 0, 1);
    sheet.grid->addWidget(sheet.informative, 1, 1);
    // Adding them to the dialog's layout makes the accessory and the buttons its children, deleted
    // with it.
    sheet.grid->addWidget(accessory, 2, 1);
    sheet.grid->addWidget(buttons, 3, 0, 1, 2);
    return sheet;
}
