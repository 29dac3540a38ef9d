#pragma once

#include "presets/preset_pack.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quillet {

class PresetStore;
class TransferDialogs;

// The commands that move presets in and out through pack files, and the notifier that
// tells the main window which preset an import touched first. Each command returns at
// once; its panels and alert are application-modal and `done` runs after the last one closes
// (never when `context` was destroyed first). Without dialogs given, the installed
// TransferDialogs::shared() are used.
class PresetTransfer : public QObject {
    Q_OBJECT
public:
    // The in-process notification's name and its one user-info key.
    static const QString didImportName;      // "quillet.presetTransfer.didImport"
    static const QString firstAffectedIDKey; // "firstAffectedID"

    // The one notifier; observe didImport on it.
    static PresetTransfer& shared();

    // Open panel, read, merge keeping ids; `done` gets the preset to select (the first
    // replaced, else the first added), nullopt when cancelled or refused.
    static void importPresets(PresetStore& store, QObject* context = nullptr,
                              std::function<void(std::optional<QUuid>)> done = {},
                              TransferDialogs* dialogs = nullptr);
    // Every preset as "Quillet Presets"; nothing at all for an empty store.
    static void exportAllPresets(PresetStore& store, QObject* context = nullptr,
                                 std::function<void()> done = {},
                                 TransferDialogs* dialogs = nullptr);
    // The presets with these ids, in store order; nothing when none matches.
    static void exportPresets(const QSet<QUuid>& ids, PresetStore& store,
                              QObject* context = nullptr, std::function<void()> done = {},
                              TransferDialogs* dialogs = nullptr);

    // Emits didImport with "firstAffectedID" holding the first id's text when there is one.
    static void postDidImport(const QList<QUuid>& affectedIDs);

    static QString importErrorMessage(const PackFailure& failure);
    // The warning alert "Couldn’t import presets" with the failure's sentence.
    static void showImportError(const PackFailure& failure, QObject* context = nullptr,
                                std::function<void()> done = {},
                                TransferDialogs* dialogs = nullptr);

Q_SIGNALS:
    // Delivered synchronously to observers on the main thread.
    void didImport(const QVariantMap& userInfo);

private:
    PresetTransfer() = default;
};

} // namespace quillet
