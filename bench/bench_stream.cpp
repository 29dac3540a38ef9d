// Streams answers of 4 KiB, 64 KiB and 512 KiB, in deltas of 3 to 6 bytes, from a loopback
// server through the OpenAI-compatible client and prints, for each, the wall and CPU time from
// the request to the final text and the peak memory (the high-water mark of the resident
// set), the best of five runs. Each answer is read by a child process of its own, so that
// neither the server's work nor an earlier run's memory is counted.
//
// Two CPU figures: the whole client process, and its main thread, where all of the client's
// own work (reading, line splitting, parsing, accumulating, signalling) happens; the rest is
// Qt's HTTP thread. Each size is sent twice: one HTTP chunk per event, as servers flush them,
// and all events in one unchunked body.
//
//   bench_stream                       runs everything; exit status 0 when the cost is linear
//   bench_stream --client URL BYTES    (internal) reads one answer and prints one line

#include "providers/openai_compatible_provider.h"
#include "support/memory_api_keys.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

#include <time.h>

#include <cstdio>

using namespace quillet;
using namespace quillet::test;

namespace {

double cpuMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The peak resident size of this process image. getrusage's ru_maxrss would do, but Linux
// carries it over exec from the forked parent, so a child would report the server's peak.
long peakMemoryKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Events whose deltas of 3 to 6 letters add up to exactly bytes bytes of text.
QList<QByteArray> answerEvents(qsizetype bytes) {
    QList<QByteArray> events;
    qsizetype written = 0;
    for (int i = 0; written < bytes; ++i) {
        const qsizetype size = qMin<qsizetype>(3 + i % 4, bytes - written);
        const QByteArray delta(size, char('a' + i % 26));
        events.append(R"(data: {"choices":[{"delta":{"content":")" + delta + "\"}}]}\n\n");
        written += size;
    }
    events.append("data: [DONE]\n\n");
    return events;
}

int runClient(const QString& url, qsizetype expectedBytes) {
    MemoryAPIKeys keys; // empty: the custom endpoint then goes without authorization
    const std::optional<ProviderEndpoint> endpoint = ProviderEndpoint::resolve("custom", url);
    if (!endpoint) {
        std::fprintf(stderr, "not a usable endpoint: %s\n", qPrintable(url));
        return 2;
    }
    OpenAICompatibleProvider client(*endpoint, keys);
    // From the request on, not from the first text: by the first text Qt's HTTP thread may
    // already have read most of a small answer, which would flatter the small runs.
    QElapsedTimer wall;
    wall.start();
    const double processAtStart = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const double threadAtStart = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    OpenAICompatibleStream* stream = client.transformStream({"bench", "", "text", {}, {}});
    qint64 partials = 0;
    int status = 1;
    QObject::connect(stream, &OpenAICompatibleStream::eventReceived, stream,
                     [&](const TransformStreamEvent& event) {
                         if (event.isPartial()) {
                             ++partials;
                             return;
                         }
                         const double process = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - processAtStart;
                         const double thread = cpuMs(CLOCK_THREAD_CPUTIME_ID) - threadAtStart;
                         const double wallMs = double(wall.nsecsElapsed()) / 1e6;
                         const qsizetype bytes = event.text().toUtf8().size();
                         std::printf("%.3f %.3f %.3f %ld %lld\n", wallMs, process, thread,
                                     peakMemoryKiB(), qlonglong(partials));
                         status = bytes == expectedBytes ? 0 : 3;
                     });
    QObject::connect(stream, &OpenAICompatibleStream::finished, qApp, &QCoreApplication::quit);
    QObject::connect(stream, &OpenAICompatibleStream::failed, qApp,
                     [](const TransformFailure& failure) {
                         std::fprintf(stderr, "stream failed: %s\n", qPrintable(failure.logText()));
                         QCoreApplication::quit();
                     });
    QCoreApplication::exec();
    return status;
}

struct Measurement {
    qsizetype kib = 0;
    double wallMs = 0;
    double processMs = 0;
    double threadMs = 0;
    long peakKiB = 0;
    qint64 partials = 0;
};

std::optional<Measurement> measure(TestHttpServer& server, qsizetype kib, bool chunked) {
    ScriptedResponse answer = ScriptedResponse::eventStream(answerEvents(kib * 1024));
    if (!chunked) {
        answer.pieces = {answer.pieces.join()};
        answer.framing = ScriptedResponse::Framing::UntilClose;
    }
    server.enqueue(answer);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server lives in this process, so its loop must keep turning while the child reads.
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(),
                {"--client", server.url("/v1").toString(), QString::number(kib * 1024)});
    loop.exec();
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || fields.size() != 5)
        return std::nullopt;
    return Measurement{kib,
                       fields[0].toDouble(),
                       fields[1].toDouble(),
                       fields[2].toDouble(),
                       fields[3].toLong(),
                       fields[4].toLongLong()};
}

QString perKiB(double ms, qsizetype kib) {
    return QString::number(ms / double(kib), 'f', 4);
}

int runAll() {
    TestHttpServer server;
    QTextStream out(stdout);
    bool linear = true;
    constexpr int repetitions = 5;
    for (bool chunked : {true, false}) {
        out << (chunked ? "One HTTP chunk per event\n" : "All events in one body\n")
            << "    size   wall ms  process cpu ms  main thread cpu ms  peak KiB  partials"
               "  process ms/KiB  main ms/KiB\n";
        QList<Measurement> results;
        for (qsizetype kib : {4, 64, 512}) {
            // The best of a few runs: other work on the machine only ever adds time.
            std::optional<Measurement> m;
            for (int run = 0; run < repetitions; ++run) {
                const std::optional<Measurement> next = measure(server, kib, chunked);
                if (!next) {
                    out << kib << " KiB: the client failed\n";
                    return 1;
                }
                if (!m || next->threadMs < m->threadMs)
                    m = next;
            }
            results.append(*m);
            out << qSetFieldWidth(5) << m->kib << qSetFieldWidth(0) << " KiB" << qSetFieldWidth(10)
                << QString::number(m->wallMs, 'f', 1) << qSetFieldWidth(16)
                << QString::number(m->processMs, 'f', 1) << qSetFieldWidth(20)
                << QString::number(m->threadMs, 'f', 1) << qSetFieldWidth(10) << m->peakKiB
                << m->partials << qSetFieldWidth(16) << perKiB(m->processMs, m->kib)
                << qSetFieldWidth(13) << perKiB(m->threadMs, m->kib) << qSetFieldWidth(0) << "\n";
            out.flush();
        }
        // Linear: per KiB, the largest answer costs at most twice what the middle one does.
        const auto ratio = [&](double Measurement::*field) {
            return (results[2].*field / 512.0) / (results[1].*field / 64.0);
        };
        const double mainRatio = ratio(&Measurement::threadMs);
        const double processRatio = ratio(&Measurement::processMs);
        out << "  per KiB, 512 KiB against 64 KiB: main thread "
            << QString::number(mainRatio, 'f', 2) << ", whole process "
            << QString::number(processRatio, 'f', 2) << "\n\n";
        linear = linear && mainRatio <= 2.0 && processRatio <= 2.0;
    }
    out << (linear ? "The client's cost grows linearly.\n"
                   : "The client's cost does NOT grow linearly.\n");
    return linear ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--client"))
        return runClient(arguments[2], arguments[3].toLongLong());
    return runAll();
}
