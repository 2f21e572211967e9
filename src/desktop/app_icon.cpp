#include "desktop/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// The letter as a shape on a 128-unit square, the same as the launcher's icon (resources/pelmora.svg):
// drawn without a font, the icon costs no font lookup at start and looks the same on every system.
QPainterPath letterP() {
    QPainterPath letter;
    letter.setFillRule(Qt::OddEvenFill);
    letter.moveTo(38, 24);
    letter.lineTo(70, 24);
    letter.arcTo(QRectF(46, 24, 48, 48), 90, -180);
    letter.lineTo(56, 72);
    letter.lineTo(56, 104);
    letter.lineTo(38, 104);
    letter.closeSubpath();
    letter.moveTo(56, 40);
    letter.lineTo(68, 40);
    letter.arcTo(QRectF(60, 40, 16, 16), 90, -180);
    letter.lineTo(56, 56);
    letter.closeSubpath();
    return letter;
}

}  // namespace

QIcon appIcon() {
    QIcon icon;
    const QPainterPath letter = letterP();
    for (int size : {16, 22, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.scale(size / 128.0, size / 128.0);
        painter.setBrush(QColor(0x2b, 0x6c, 0xb0));
        painter.drawRoundedRect(QRectF(0, 0, 128, 128), 28, 28);
        painter.setBrush(Qt::white);
        painter.drawPath(letter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
