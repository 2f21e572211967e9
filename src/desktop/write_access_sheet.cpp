#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/wipe_secret.h"
#include "desktop/alert_sheet.h"
#include "desktop/desktop_view.h"
#include "platform/main_queue.h"

namespace {

#ifdef __APPLE__
const char* const kInformative =
    "Choose a passphrase for this Mac. You will type it in the Control Center when you make a change. It "
    "is kept in your macOS Keychain and is not shown again. At least 24 characters.";
const char* const kInformativeJapanese =
    "この Mac のパスフレーズを決めてください。変更を行うときにコントロールセンターで入力します。"
    "macOS のキーチェーンに保存され、再表示されません。24 文字以上。";
#else
// Elsewhere the provisioning command keeps only a salted hash in the data folder; the text says so.
const char* const kInformative =
    "Choose a passphrase for this computer. You will type it in the Control Center when you make a "
    "change. Only a salted hash of it is kept, in your Pelmora data folder; it is not shown again. At "
    "least 24 characters.";
const char* const kInformativeJapanese =
    "このコンピュータのパスフレーズを決めてください。変更を行うときにコントロールセンターで入力します。"
    "ソルト付きのハッシュとして Pelmora のデータフォルダにのみ保存され、再表示されません。24 文字以上。";
#endif
const char* const kReplacing = "The passphrase set up now stops working once you save a new one.";
const char* const kReplacingJapanese = "新しいパスフレーズを保存すると、今のパスフレーズは使えなくなります。";

QString informativeText(PassphraseSheet sheet) {
    const QString english = QString::fromUtf8(kInformative);
    const QString japanese = QString::fromUtf8(kInformativeJapanese);
    if (sheet == PassphraseSheet::first) return english + QStringLiteral("\n\n") + japanese;
    return QString::fromUtf8(kReplacing) + QLatin1Char(' ') + english + QStringLiteral("\n\n") +
           QString::fromUtf8(kReplacingJapanese) + japanese;
}

// A masked entry field that a screen reader announces by its placeholder, as a password field.
QLineEdit* addPassphraseField(QWidget* container, const QString& name, const QString& placeholder, int y) {
    auto* field = new QLineEdit(container);
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setGeometry(0, y, 300, 24);
    return field;
}

QPushButton* addButton(QDialogButtonBox* buttons, const QString& title, const QString& name,
                       QDialogButtonBox::ButtonRole role) {
    QPushButton* button = buttons->addButton(title, role);
    button->setObjectName(name);
    button->setAccessibleName(title);
    return button;
}

// The sheet's completion step, on the main thread. Any way of closing the sheet but "Save" (Cancel,
// Escape, the window's close button) saves nothing.
void completeWriteAccessSheet(const std::weak_ptr<HostCommands>& weak, PassphraseSheet kind, QLineEdit* first,
                              QLineEdit* second, bool saved) {
    SecretText entered(first->text());
    SecretText again(second->text());
    // Emptied as soon as the sheet closes, whatever closed it; the texts read above are then the only
    // copies, and each wipes itself once it has served.
    first->setText(QString());
    second->setText(QString());
    const std::shared_ptr<HostCommands> host = weak.lock();
    if (saved && host) host->passphraseChosen(std::move(entered), std::move(again), kind);
}

// Builds the sheet on the status window, the two fields as its accessory, and opens it.
QDialog* openWriteAccessSheet(QWidget* window, const std::weak_ptr<HostCommands>& host,
                              PassphraseSheet kind) {
    // The fields sit in a container of their own size, the first 30 points above the second.
    auto* fields = new QWidget();
    fields->setObjectName(QStringLiteral("passphraseFields"));
    fields->setFixedSize(300, 54);
    QLineEdit* first = addPassphraseField(fields, QStringLiteral("passphraseField"),
                                          QStringLiteral("Passphrase / パスフレーズ"), 0);
    QLineEdit* second = addPassphraseField(fields, QStringLiteral("passphraseAgainField"),
                                           QStringLiteral("Passphrase again / パスフレーズ（再入力）"), 30);

    auto* buttons = new QDialogButtonBox();
    QPushButton* save = addButton(buttons, QStringLiteral("Save"), QStringLiteral("saveButton"),
                                  QDialogButtonBox::AcceptRole);
    addButton(buttons, QStringLiteral("Cancel"), QStringLiteral("cancelButton"),
              QDialogButtonBox::RejectRole);

    const QString title = kind == PassphraseSheet::first ? QStringLiteral("Set Up Write Access")
                                                         : QStringLiteral("Set Up Write Access Again");
    const AlertSheet alert = makeAlertSheet(window, QStringLiteral("writeAccess"), title, title,
                                            informativeText(kind), fields, buttons);
    // Only once the button is in its dialog does the dialog know it as the one that Enter presses,
    // whatever had the focus before.
    save->setDefault(true);
    alert.grid->setVerticalSpacing(10);
    alert.informative->setFixedWidth(340);
    QDialog* sheet = alert.dialog;
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    QObject::connect(sheet, &QDialog::finished, sheet, [host, kind, first, second](int result) {
        completeWriteAccessSheet(host, kind, first, second, result == QDialog::Accepted);
    });

    // Typing starts in the first field.
    first->setFocus();
    // Window-modal and returning at once: the completion step runs when a button closes the sheet.
    sheet->open();
    return sheet;
}

}  // namespace

void DesktopView::askForPassphrase(PassphraseSheet sheet) {
    showWindow();
    // Posted after the window comes forward, so that the sheet opens on top of it. A sheet already open
    // (a second press, the other menu) is brought forward instead: two would each replace the passphrase.
    postToMain([weak = weak_from_this(), sheet] {
        const std::shared_ptr<DesktopView> view = weak.lock();
        if (!view) return;
        if (QDialog* open = view->writeAccessSheet_; open != nullptr && open->isVisible()) {
            open->raise();
            open->activateWindow();
            return;
        }
        view->writeAccessSheet_ = openWriteAccessSheet(view->window.load(), view->host_, sheet);
    });
}
