#pragma once

#include <QString>

class QDialog;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QWidget;

// A dialog shaped like an alert, for a sheet on parent: the icon on the left; beside it the message in
// bold, the informative text and an accessory view; the buttons below them all. It is deleted when it
// closes. The dialog is named prefix + "Sheet", its labels prefix + "Message" and prefix + "Informative".
struct AlertSheet {
    QDialog* dialog = nullptr;
    QGridLayout* grid = nullptr;
    QLabel* informative = nullptr;
};

AlertSheet makeAlertSheet(QWidget* parent, const QString& prefix, const QString& title,
                          const QString& message, const QString& informative, QWidget* accessory,
                          QDialogButtonBox* buttons);
