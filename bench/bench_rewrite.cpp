// A whole rewrite through coordinator, hub and client from a loopback server, for answers of
// 4 KiB, 64 KiB and 512 KiB streamed in deltas of a few bytes. The partial-text callback keeps
// the latest text, as the panel does. Each size runs in a child process of its own so its peak
// memory is its own. The engine's overhead is the rewrite's CPU time less the CPU time of
// reading the same bytes with a bare network request.

#include "rewrite/provider_hub.h"
#include "rewrite/rewrite_coordinator.h"
#include "support/fake_system_language_model.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// Bytes of text per event; the 4 KiB answer is therefore 4096 / 4 = 1024 events. httpChunkBytes
// below is a threshold, not a size: a chunk closes after the event that brings it to 16 KiB or
// beyond.
constexpr int deltaBytes = 4;
constexpr qsizetype httpChunkBytes = 16 * 1024;

// Keys are never needed: the custom endpoint works without one.
class NoKeys : public APIKeyProviding {
public:
    void save(const QString&, const QString&, QObject*, APIKeyWriteCompletion) override {}
    // Completes from a zero timer, so the caller gets its answer on a later turn of the event loop
    // and not inside its own call. With context as the receiver, the completion is dropped if that
    // object dies first.
    void read(const QString&, QObject* context, APIKeyReadCompletion completion) override {
        QTimer::singleShot(0, context, [completion] { completion(std::optional<QString>()); });
    }
    void deleteKey(const QString&, QObject*, APIKeyWriteCompletion) override {}
};

// Counts every thread of the process, the loopback server's work and Qt's network thread included.
// That is why readRaw() sends the same body through the same server: subtracting its figure takes
// the shared part out.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The streamed body: one server-sent event per delta, the events packed into HTTP chunks.
ScriptedResponse answerOf(qsizetype bytes) {
    QList<QByteArray> pieces;
    QByteArray chunk;
    const QByteArray alphabet = "abcdefghijklmnopqrstuvwxyz";
    for (qsizetype at = 0; at < bytes; at += deltaBytes) {
        QByteArray delta;
        // Position i decides the character: i = 0 to 7 gives "abcdef h". It is plain ASCII, so
        // bytes and characters agree, and none of the three sizes ends in a space (4095 % 7 is 0,
        // 65535 % 7 and 524287 % 7 are 1), so trimming the answer would not change its length.
        for (qsizetype i = at; i < std::min(at + deltaBytes, bytes); ++i)
            delta += (i % 7 == 6) ? ' ' : alphabet.at(i % 26);
        const QJsonObject event{
            {"choices",
             QJsonArray{QJsonObject{
                 {"index", 0}, {"delta", QJsonObject{{"content", QString::fromLatin1(delta)}}}}}}};
        chunk += "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
        // Tested after a whole event is appended, so no event is split between two pieces; the
        // exchange leaves chunk empty for the next one.
        if (chunk.size() >= httpChunkBytes)
            pieces.append(std::exchange(chunk, {}));
    }
    chunk += "data: [DONE]\n\n";
    pieces.append(chunk);
    return ScriptedResponse::eventStream(pieces);
}

struct Figures {
    double wall = 0;
    double cpu = 0;
    qint64 partials = 0; // hand-overs to the partial-text callback
};

// The same bytes read with a bare request: what reading them costs without the engine.
Figures readRaw(TestHttpServer& server, const ScriptedResponse& response) {
    QNetworkAccessManager network;
    server.enqueue(response);
    QElapsedTimer clock;
    const double cpu = cpuSeconds();
    clock.start();
    QNetworkRequest request(server.url("/v1/chat/completions"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = network.post(request, QByteArray("{}"));
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::readyRead,
                     [&] { received += reply->readAll().size(); });
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Figures f{double(clock.nsecsElapsed()) / 1e9, cpuSeconds() - cpu};
    reply->deleteLater();
    return f;
}

// Runs one rewrite and turns the event loop until the outcome arrives. The callbacks write to
// locals by reference, which holds because the function does not leave before outcome is set.
Figures rewrite(TestHttpServer& server, RewriteCoordinator& coordinator, const Preset& preset,
                const ScriptedResponse& response, qsizetype expectedBytes) {
    server.enqueue(response);
    QString latest; // what the panel shows
    qint64 partials = 0;
    std::optional<RewriteCoordinator::FixOutcome> outcome;
    QObject panel;
    QElapsedTimer clock;
    const double cpu = cpuSeconds();
    clock.start();
    coordinator.fix(
        QStringLiteral("Write a long text."), preset, &panel,
        [&](const RewriteCoordinator::FixOutcome& o) { outcome = o; },
        [&](const QString& text) {
            // Holding the text keeps its data shared, as a view would: a sender that appended to
            // the same string in place would have to copy it first, and that cost then shows in
            // the figures.
            latest = text;
            ++partials;
        });
    while (!outcome)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Figures f{double(clock.nsecsElapsed()) / 1e9, cpuSeconds() - cpu, partials};
    const auto* result = std::get_if<RewriteCoordinator::FixResult>(&*outcome);
    // Another alternative than FixResult, or a text of another length, ends the child with status
    // 1, which the parent sees from pclose(); a broken run cannot pass as a fast one.
    if (!result || result->text().toUtf8().size() != expectedBytes) {
        std::fprintf(stderr, "rewrite of %lld bytes failed\n", qlonglong(expectedBytes));
        std::exit(1);
    }
    return f;
}

// Takes each minimum on its own: runs of 10 ms wall with 8 ms CPU and 9 ms wall with 9 ms CPU give
// 9 and 8. The starting 1e9 seconds is replaced by the first run.
template <typename Run> Figures best(int repetitions, Run run) {
    Figures best{1e9, 1e9};
    for (int i = 0; i < repetitions; ++i) {
        const Figures f = run();
        best.wall = std::min(best.wall, f.wall);
        best.cpu = std::min(best.cpu, f.cpu);
        best.partials = std::max(best.partials, f.partials);
    }
    return best;
}

int measure(int argc, char** argv, qsizetype bytes) {
    QCoreApplication app(argc, argv);
    TestHttpServer server;
    FakeSystemLanguageModel model;
    NoKeys keys;
    ProviderHub hub(model, keys);
    RewriteCoordinator coordinator(hub);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillet.app.rewrite.info=false"));
    coordinator.setTimeoutScale(10); // a slow run must show up as slow, not as a time-out

    Preset preset;
    preset.id = QUuid::createUuid();
    preset.name = QStringLiteral("Expand");
    preset.providerID = QStringLiteral("custom");
    preset.customBaseURL = server.url("/v1").toString();
    preset.model = QStringLiteral("bench-model");
    preset.instructions = QStringLiteral("Expand the text.");

    // Built once, outside the timed stretches; its memory still counts towards the peak reported
    // below.
    const ScriptedResponse response = answerOf(bytes);
    qint64 bodyBytes = 0;
    for (const QByteArray& piece : response.pieces)
        bodyBytes += piece.size();
    const int repetitions = bytes <= 64 * 1024 ? 5 : 2;
    // One of each first, so connections and caches are warm.
    readRaw(server, response);
    rewrite(server, coordinator, preset, response, bytes);
    const Figures raw = best(repetitions, [&] { return readRaw(server, response); });
    const Figures full =
        best(repetitions, [&] { return rewrite(server, coordinator, preset, response, bytes); });

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double kib = double(bytes) / 1024;
    std::printf("%7.0f KiB answer (%6lld events, %7.1f KiB on the wire, %5lld partial texts "
                "handed over): wall %8.2f ms, cpu %8.2f ms (%6.3f ms/KiB), raw read cpu %7.2f ms, "
                "engine overhead %7.2f ms cpu, peak memory %6ld KiB\n",
                kib, qlonglong((bytes + deltaBytes - 1) / deltaBytes), double(bodyBytes) / 1024,
                qlonglong(full.partials), full.wall * 1e3, full.cpu * 1e3, full.cpu * 1e3 / kib,
                raw.cpu * 1e3, (full.cpu - raw.cpu) * 1e3, usage.ru_maxrss);
    // For the parent: the two figures the verdict needs.
    std::printf("= %.6f %.6f\n", full.cpu * 1e3 / kib, (full.cpu - raw.cpu) * 1e3);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--bytes")
        return measure(argc, argv, QByteArray(argv[2]).toLongLong());
    QList<double> cpuPerKiB;
    double overheadAt4KiB = 0;
    for (const qsizetype bytes : {4 * 1024, 64 * 1024, 512 * 1024}) {
        // Names the parent by pid because popen() goes through a shell, where /proc/self/exe would
        // be the shell.
        const QByteArray command = "/proc/" + QByteArray::number(getpid()) + "/exe --bytes " +
                                   QByteArray::number(qlonglong(bytes));
        FILE* child = popen(command.constData(), "r");
        if (!child)
            return 1;
        char line[1024];
        while (std::fgets(line, sizeof line, child)) {
            double perKiB = 0;
            double overhead = 0;
            // Only the machine-readable line starts with "= "; the readable one starts with its
            // padded size, fails the match and is passed on.
            if (std::sscanf(line, "= %lf %lf", &perKiB, &overhead) == 2) {
                cpuPerKiB.append(perKiB);
                if (bytes == 4 * 1024)
                    overheadAt4KiB = overhead;
            } else {
                std::fputs(line, stdout);
            }
        }
        if (pclose(child) != 0)
            return 1;
    }
    // The sizes ran in order, so index 1 is 64 KiB and 2 is 512 KiB: 0.30 against 0.20 ms per KiB
    // gives 1.5. Fixed costs weigh most at 4 KiB, which is judged by its overhead instead.
    const double growth = cpuPerKiB.at(2) / cpuPerKiB.at(1);
    std::printf("CPU per KiB, 512 KiB against 64 KiB: %.2fx (linear: at most 2x) %s\n", growth,
                growth <= 2 ? "ok" : "TOO HIGH");
    std::printf("engine overhead on the 4 KiB answer: %.2f ms CPU %s\n", overheadAt4KiB,
                overheadAt4KiB < 5 ? "ok" : "TOO HIGH");
    // Status 2 means a goal was missed, 1 that a child could not run or failed.
    return growth <= 2 && overheadAt4KiB < 5 ? 0 : 2;
}
