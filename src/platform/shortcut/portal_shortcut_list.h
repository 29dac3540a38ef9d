#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace quillet {

// One entry of the portal's shortcut lists, D-Bus type (sa{sv}): the shortcut's id and its
// properties (description, preferred_trigger, trigger_description).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcutList = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

// Registers the types with QtDBus; safe to call more than once.
void registerPortalShortcutTypes();

// Reads a list from a value as QtDBus hands it over (still marshalled, or already a list).
PortalShortcutList portalShortcutsFrom(const QVariant& value);

} // namespace quillet

Q_DECLARE_METATYPE(quillet::PortalShortcut)
Q_DECLARE_METATYPE(quillet::PortalShortcutList)
