#include "platform/clipboard/concealed_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quillet {

bool copyConcealed(const QString& text) {
    if (!qGuiApp)
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
    data->setData(QStringLiteral("org.nspasteboard.ConcealedType"), QByteArray());
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // On X11 this asks the server who owns the selection now: our data comes back only
    // when the ownership really passed to us.
    return clipboard->mimeData(QClipboard::Clipboard) == data;
}

} // namespace quillet
