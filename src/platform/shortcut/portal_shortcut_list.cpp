/*
 * Converts the portal's shortcut lists between their D-Bus form and Qt values. The stream
 * operators marshal a single entry, registration lets QtDBus apply them to whole lists, and so has
 * to run before a list is sent or read.
 */
#include "platform/shortcut/portal_shortcut_list.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace quillet {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerPortalShortcutTypes() {
    // The static initialiser runs once, so later calls cost nothing.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
        // Qt 6.4 refuses to connect a slot with an object path argument before this.
        qRegisterMetaType<QDBusObjectPath>();
        return true;
    }();
    Q_UNUSED(registered);
}

PortalShortcutList portalShortcutsFrom(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        // Any other signature yields an empty list, since operator>> can only read this layout.
        if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
            return {};
        return qdbus_cast<PortalShortcutList>(argument);
    }
    return value.value<PortalShortcutList>();
}

} // namespace quillet
