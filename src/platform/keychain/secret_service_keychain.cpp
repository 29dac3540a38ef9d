#include "platform/keychain/secret_service_keychain.h"

#include <QCoreApplication>

#include <libsecret/secret.h>

#include <memory>
#include <utility>
#include <vector>

namespace quillet {

const QString SecretServiceKeychain::schemaName = QStringLiteral("com.quillet.app.Key");

// One libsecret call in flight, and what to do when it completes. A step may chain the next
// call on the same request; the request ends when a step returns without doing so.
struct SecretServiceKeychain::Request {
    QSet<Request*>* pending = nullptr; // the keychain's; cleared when it is destroyed first
    GCancellable* cancellable = nullptr;
    std::function<void(GObject* source, GAsyncResult* result)> step;
};

namespace {

using Request = SecretServiceKeychain::Request;

const SecretSchema* quilletSchema() {
    // Matching on the schema name keeps foreign items with the same attributes out.
    static SecretSchema* schema = secret_schema_new(
        SecretServiceKeychain::schemaName.toUtf8().constData(), SECRET_SCHEMA_NONE, "service",
        SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes attributesFor(const QString& service, const QString& account) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return Attributes(table);
}

qint32 statusFor(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return KeychainStatus::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS:
            return KeychainStatus::duplicateItem;
        default:
            return KeychainStatus::internalComponent;
        }
    }
    // A dismissed unlock prompt ends the call as cancelled; our own cancellation is never
    // reported, because it only happens when nobody is left to hear it.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return KeychainStatus::userCanceled;
    // No session bus, no secret service on it, or the connection failed.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        return KeychainStatus::notAvailable;
    return KeychainStatus::internalComponent;
}

// Takes the error of a finished call and returns its status.
qint32 takeStatus(GError* error) {
    const qint32 status = statusFor(error);
    g_error_free(error);
    return status;
}

void onReady(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    auto step = std::exchange(request->step, {});
    if (request->pending && step)
        step(source, result);
    if (request->step)
        return; // the step chained another call on this request
    if (request->pending)
        request->pending->remove(request);
    g_object_unref(request->cancellable);
    delete request;
}

// libsecret talks over GLib's shared session-bus connection, and GLib has that connection end
// the whole process (with SIGTERM) when the bus goes away. We hold the connection, with that
// switched off, before libsecret uses it. Once it has closed we let it go, and libsecret's
// cached service with it, so that a later call connects anew and finds a bus that is back.
GDBusConnection* heldSessionBus = nullptr;

GDBusConnection* openSessionBus() {
    if (heldSessionBus && g_dbus_connection_is_closed(heldSessionBus)) {
        g_clear_object(&heldSessionBus);
        secret_service_disconnect();
    }
    return heldSessionBus;
}

void holdSessionBus(GDBusConnection* bus) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    if (heldSessionBus)
        g_object_unref(heldSessionBus);
    heldSessionBus = bus;
}

// Runs `call`, which starts the libsecret call of the request, once the session bus is held;
// without a bus, `fail` gets the status instead.
void overSessionBus(Request* request, std::function<void()> call,
                    std::function<void(qint32)> fail) {
    if (openSessionBus()) {
        call();
        return;
    }
    request->step = [call = std::move(call), fail = std::move(fail)](GObject*,
                                                                     GAsyncResult* result) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
            fail(error ? takeStatus(error) : KeychainStatus::notAvailable);
            return;
        }
        holdSessionBus(bus);
        call();
    };
    g_bus_get(G_BUS_TYPE_SESSION, request->cancellable, onReady, request);
}

// What this keychain answers without asking the service: a data-protection query is refused
// as unentitled, and synchronised items never exist here.
std::optional<qint32> statusWithoutService(const KeychainQuery& query) {
    if (query.useDataProtectionKeychain)
        return KeychainStatus::missingEntitlement;
    if (query.synchronizable)
        return KeychainStatus::itemNotFound;
    return std::nullopt;
}

// The completion, dropped once its context is gone.
std::function<void(qint32)> guarded(QObject* context, Keychain::StatusCompletion completion) {
    return [guard = CompletionContext(context), completion = std::move(completion)](qint32 status) {
        if (guard.alive())
            completion(status);
    };
}

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ItemList = std::vector<SecretItem*>;

std::shared_ptr<ItemList> takeItems(GList* items) {
    auto list = std::shared_ptr<ItemList>(new ItemList, [](ItemList* owned) {
        for (SecretItem* item : *owned)
            g_object_unref(item);
        delete owned;
    });
    for (GList* node = items; node; node = node->next)
        list->push_back(SECRET_ITEM(node->data));
    g_list_free(items);
    return list;
}

// Writes the secret into each found item in turn, like an update of every match.
void setSecrets(Request* request, std::shared_ptr<ItemList> items, std::size_t index,
                std::shared_ptr<SecretValue> value, std::function<void(qint32)> finish) {
    if (index == items->size()) {
        finish(KeychainStatus::success);
        return;
    }
    request->step = [=](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        if (!secret_item_set_secret_finish(SECRET_ITEM(source), result, &error)) {
            finish(error ? takeStatus(error) : KeychainStatus::internalComponent);
            return;
        }
        setSecrets(request, items, index + 1, value, finish);
    };
    secret_item_set_secret(items->at(index), value.get(), request->cancellable, onReady, request);
}

} // namespace

std::unique_ptr<Keychain> makeSystemKeychain(QObject* parent) {
    return std::make_unique<SecretServiceKeychain>(parent);
}

SecretServiceKeychain::SecretServiceKeychain(QObject* parent)
    : Keychain(parent) {}

SecretServiceKeychain::~SecretServiceKeychain() {
    // The callbacks still arrive after cancellation; they find no owner and only clean up.
    for (Request* request : std::as_const(m_requests)) {
        request->pending = nullptr;
        g_cancellable_cancel(request->cancellable);
    }
}

std::optional<KeychainTask> SecretServiceKeychain::createTaskFromSelf() const {
    return KeychainTask{QCoreApplication::applicationPid()};
}

QVariant SecretServiceKeychain::copyValueForEntitlement(const KeychainTask&, const QString&) const {
    // Linux grants no entitlements.
    return {};
}

SecretServiceKeychain::Request* SecretServiceKeychain::startRequest() {
    auto* request = new Request;
    request->pending = &m_requests;
    request->cancellable = g_cancellable_new();
    m_requests.insert(request);
    return request;
}

void SecretServiceKeychain::update(const KeychainQuery& query, const KeychainAttributes& update,
                                   QObject* context, StatusCompletion completion) {
    std::optional<qint32> early = statusWithoutService(query);
    if (!early && update.synchronizable.value_or(false))
        early = KeychainStatus::unimplemented;
    if (early) {
        answerLater(context, [completion, status = *early] { completion(status); });
        return;
    }
    auto finish = guarded(context, std::move(completion));
    Request* request = startRequest();
    overSessionBus(
        request,
        [request, query, data = update.data, finish] {
            request->step = [request, data, finish](GObject*, GAsyncResult* result) {
                GError* error = nullptr;
                GList* found = secret_service_search_finish(nullptr, result, &error);
                if (error) {
                    finish(takeStatus(error));
                    return;
                }
                auto items = takeItems(found);
                if (items->empty()) {
                    finish(KeychainStatus::itemNotFound);
                    return;
                }
                // Accessibility has no representation on the Secret Service; only the secret
                // changes.
                if (!data) {
                    finish(KeychainStatus::success);
                    return;
                }
                auto value = std::shared_ptr<SecretValue>(
                    secret_value_new(data->constData(), data->size(), "text/plain"),
                    SecretValueUnref());
                setSecrets(request, items, 0, value, finish);
            };
            const Attributes attributes = attributesFor(query.service, query.account);
            secret_service_search(nullptr, quilletSchema(), attributes.get(),
                                  SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                  request->cancellable, onReady, request);
        },
        finish);
}

void SecretServiceKeychain::add(const KeychainItem& item, QObject* context,
                                StatusCompletion completion) {
    std::optional<qint32> early = statusWithoutService(item.query());
    if (early == KeychainStatus::itemNotFound)
        early = KeychainStatus::unimplemented; // a synchronised item cannot be made here
    if (early) {
        answerLater(context, [completion, status = *early] { completion(status); });
        return;
    }
    auto finish = guarded(context, std::move(completion));
    Request* request = startRequest();
    overSessionBus(
        request,
        [request, item, finish] {
            // The Secret Service replaces an item with the same attributes when storing, so
            // the duplicate check comes first.
            request->step = [request, item, finish](GObject*, GAsyncResult* result) {
                GError* error = nullptr;
                GList* found = secret_service_search_finish(nullptr, result, &error);
                if (error) {
                    finish(takeStatus(error));
                    return;
                }
                if (!takeItems(found)->empty()) {
                    finish(KeychainStatus::duplicateItem);
                    return;
                }
                request->step = [finish](GObject*, GAsyncResult* stored) {
                    GError* storeError = nullptr;
                    if (!secret_service_store_finish(nullptr, stored, &storeError)) {
                        finish(storeError ? takeStatus(storeError)
                                          : KeychainStatus::internalComponent);
                        return;
                    }
                    finish(KeychainStatus::success);
                };
                const std::unique_ptr<SecretValue, SecretValueUnref> value(
                    secret_value_new(item.data.constData(), item.data.size(), "text/plain"));
                const QByteArray label =
                    QStringLiteral("Quillet API key (%1)").arg(item.account).toUtf8();
                const Attributes attributes = attributesFor(item.service, item.account);
                secret_service_store(nullptr, quilletSchema(), attributes.get(),
                                     SECRET_COLLECTION_DEFAULT, label.constData(), value.get(),
                                     request->cancellable, onReady, request);
            };
            const Attributes attributes = attributesFor(item.service, item.account);
            secret_service_search(nullptr, quilletSchema(), attributes.get(), SECRET_SEARCH_NONE,
                                  request->cancellable, onReady, request);
        },
        finish);
}

void SecretServiceKeychain::copyMatching(const KeychainQuery& query, QObject* context,
                                         DataCompletion completion) {
    if (const auto early = statusWithoutService(query)) {
        answerLater(context, [completion, status = *early] { completion(status, std::nullopt); });
        return;
    }
    const CompletionContext guard(context);
    Request* request = startRequest();
    overSessionBus(
        request,
        [request, query, guard, completion] {
            request->step = [guard, completion](GObject*, GAsyncResult* result) {
                GError* error = nullptr;
                SecretValue* value = secret_service_lookup_finish(nullptr, result, &error);
                if (!guard.alive()) {
                    if (value)
                        secret_value_unref(value);
                    if (error)
                        g_error_free(error);
                    return;
                }
                if (error) {
                    completion(takeStatus(error), std::nullopt);
                    return;
                }
                if (!value) {
                    completion(KeychainStatus::itemNotFound, std::nullopt);
                    return;
                }
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                QByteArray data(bytes, qsizetype(length));
                secret_value_unref(value);
                completion(KeychainStatus::success, std::move(data));
            };
            const Attributes attributes = attributesFor(query.service, query.account);
            secret_service_lookup(nullptr, quilletSchema(), attributes.get(), request->cancellable,
                                  onReady, request);
        },
        [guard, completion](qint32 status) {
            if (guard.alive())
                completion(status, std::nullopt);
        });
}

void SecretServiceKeychain::remove(const KeychainQuery& query, QObject* context,
                                   StatusCompletion completion) {
    if (const auto early = statusWithoutService(query)) {
        answerLater(context, [completion, status = *early] { completion(status); });
        return;
    }
    auto finish = guarded(context, std::move(completion));
    Request* request = startRequest();
    overSessionBus(
        request,
        [request, query, finish] {
            request->step = [finish](GObject*, GAsyncResult* result) {
                GError* error = nullptr;
                const bool removed = secret_service_clear_finish(nullptr, result, &error);
                finish(error     ? takeStatus(error)
                       : removed ? KeychainStatus::success
                                 : KeychainStatus::itemNotFound);
            };
            const Attributes attributes = attributesFor(query.service, query.account);
            secret_service_clear(nullptr, quilletSchema(), attributes.get(), request->cancellable,
                                 onReady, request);
        },
        finish);
}

} // namespace quillet
