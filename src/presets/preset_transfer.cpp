/*
 * Runs preset import and export as chains of callbacks. An export builds its pack from the store
 * first and then opens the save panel. An import reads a file, merges it into the store and
 * announces the result through the shared notifier before the caller's completion runs. A failure
 * passes through a warning alert on its way to that completion, so the caller learns only that the
 * command has ended, with no id in the case of an import.
 */
#include "presets/preset_transfer.h"

#include "platform/dialogs/transfer_dialogs.h"
#include "presets/preset_store.h"

#include <QCoreApplication>
#include <QPointer>

namespace quillet {

const QString PresetTransfer::didImportName = QStringLiteral("quillet.presetTransfer.didImport");
const QString PresetTransfer::firstAffectedIDKey = QStringLiteral("firstAffectedID");

namespace {

// Gives exportDocument, a free function without a class tr() in scope, its translation context by
// name.
QString tr(const char* text) {
    return QCoreApplication::translate("PresetTransfer", text);
}

TransferDialogs& dialogsOr(TransferDialogs* dialogs) {
    return dialogs ? *dialogs : TransferDialogs::shared();
}

// Calls the caller's completion, if it gave one.
template <typename... Args> void finish(const std::function<void(Args...)>& done, Args... args) {
    if (done)
        done(args...);
}

void exportDocument(const PresetPackDocument& document, const QString& suggestedName,
                    QObject* context, std::function<void()> done, TransferDialogs& dialogs) {
    // An empty pack opens no panel, and the completion runs before the export command returns.
    if (document.presets.isEmpty()) {
        finish(done);
        return;
    }
    // The callback holds the dialogs by reference, so they must outlive both the panel and the
    // alert.
    PresetPackDocument::exportToFile(
        document, suggestedName, dialogs, context,
        [context, done = std::move(done), &dialogs](const PackExport& outcome) {
            if (!outcome.failure) {
                finish(done);
                return;
            }
            // Our own words: the import alert's title would be wrong here.
            const TransferDialogs::Alert alert{
                tr("Couldn’t export presets"),
                tr("The pack could not be saved. Check the location and try again."), tr("Close")};
            dialogs.showWarning(alert, context, [done] { finish(done); });
        });
}

} // namespace

PresetTransfer& PresetTransfer::shared() {
    static PresetTransfer notifier;
    return notifier;
}

void PresetTransfer::importPresets(PresetStore& store, QObject* context,
                                   std::function<void(std::optional<QUuid>)> done,
                                   TransferDialogs* dialogs) {
    TransferDialogs& chosen = dialogsOr(dialogs);
    // The store can be destroyed while the panel is open; the QPointer then turns null and the
    // import ends without an id.
    const QPointer<PresetStore> target(&store);
    PresetPackDocument::importFromFile(
        chosen, context,
        [target, context, done = std::move(done), &chosen](const PackImport& read) {
            // Capturing by reference works because refuse is called only inside this callback. The
            // completion is copied into the inner lambda, since the alert closes after this frame
            // is gone.
            const auto refuse = [&](const PackFailure& failure) {
                showImportError(
                    failure, context, [done] { finish(done, std::optional<QUuid>()); }, &chosen);
            };
            if (read.failure) {
                refuse(*read.failure);
                return;
            }
            if (!read.document || !target) {
                finish(done, std::optional<QUuid>());
                return;
            }
            // Passing false keeps the pack's ids, so a preset whose id is already in the list
            // replaces the one there.
            const PresetStore::ImportResult result = target->importPack(*read.document, false);
            if (result.error) {
                refuse(*result.error);
                return;
            }
            // Observers run inside this call, so they have handled the import before the
            // completion gets its id.
            postDidImport(result.affectedIDs);
            // If the pack replaces B and adds D and E, affectedIDs is B, D, E and the completion
            // gets B.
            finish(done, result.affectedIDs.isEmpty()
                             ? std::optional<QUuid>()
                             : std::optional<QUuid>(result.affectedIDs.first()));
        });
}

void PresetTransfer::exportAllPresets(PresetStore& store, QObject* context,
                                      std::function<void()> done, TransferDialogs* dialogs) {
    const QString name = tr("Quillet Presets");
    exportDocument(store.makePackDocument(std::nullopt, name), name, context, std::move(done),
                   dialogsOr(dialogs));
}

void PresetTransfer::exportPresets(const QSet<QUuid>& ids, PresetStore& store, QObject* context,
                                   std::function<void()> done, TransferDialogs* dialogs) {
    const PresetPackDocument document = store.makePackDocument(ids);
    // Counts the presets found, not the ids asked for: three ids of which one matches still
    // suggest that preset's name.
    const QString suggestedName =
        document.presets.size() == 1 ? document.presets.first().name : tr("Quillet Presets");
    exportDocument(document, suggestedName, context, std::move(done), dialogsOr(dialogs));
}

void PresetTransfer::postDidImport(const QList<QUuid>& affectedIDs) {
    QVariantMap userInfo;
    // With no ids the signal still goes out with an empty map, so observers must check for the
    // key.
    if (!affectedIDs.isEmpty())
        userInfo.insert(firstAffectedIDKey, uuidText(affectedIDs.first()));
    Q_EMIT shared().didImport(userInfo);
}

QString PresetTransfer::importErrorMessage(const PackFailure& failure) {
    const auto* error = std::get_if<PresetPackError>(&failure);
    if (!error)
        return tr("The pack could not be read. Check the file and try again.");
    switch (error->kind()) {
    case PresetPackError::Kind::UnsupportedFormatVersion:
        return tr("This pack uses a format version Quillet does not support yet.");
    case PresetPackError::Kind::WrongKind:
        return tr("This file is not a Quillet preset pack.");
    case PresetPackError::Kind::InvalidPreset:
        return tr("This pack has a preset that is missing a name or provider.");
    case PresetPackError::Kind::InvalidJSON:
        return tr("This file is not a valid Quillet preset pack.");
    case PresetPackError::Kind::EmptyPack:
        return tr("This pack does not contain any presets.");
    }
    // Reached by a kind that has no case above. Leaving out a default lets compilers warn when a
    // new kind is not handled.
    return tr("The pack could not be read. Check the file and try again.");
}

void PresetTransfer::showImportError(const PackFailure& failure, QObject* context,
                                     std::function<void()> done, TransferDialogs* dialogs) {
    const TransferDialogs::Alert alert{tr("Couldn’t import presets"), importErrorMessage(failure),
                                       tr("Close")};
    dialogsOr(dialogs).showWarning(alert, context, [done = std::move(done)] { finish(done); });
}

} // namespace quillet
