/*
 * Exercises the sidebar model, its delegate and its list against a preset store, checking row
 * text, the active mark, rebuilds, moves and drop positions. The tests build a store and a model
 * joined by a move operation, act on either one, and read the result back from both. Painted text
 * goes through the delegate into a paint device that keeps strings and their positions, so it can
 * be compared without pixels. Two numberings meet here: sidebar rows count the header as 0, while
 * store offsets start at the first preset, so a preset's row is its offset plus one.
 */
#include "window/window_fixture.h"

#include "window/main/main_sidebar_delegate.h"
#include "window/main/main_sidebar_list.h"
#include "window/main/main_sidebar_model.h"
#include "window/main/preset_sidebar_row.h"

#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <map>

using quillet::MainSidebarItem;
using quillet::MainSidebarList;
using quillet::MainSidebarModel;
using quillet::Preset;
using quillet::PresetSidebarRow;
using windowfixture::Presets;

namespace {

// A sidebar model whose move operation records what it was given and then moves the store,
// as the main view does.
struct Sidebar {
    // Declared before the model because members are built in this order and destroyed in reverse:
    // the model is given a reference to the store and must not outlive it.
    Presets presets;
    QList<QPair<QSet<int>, int>> moves;
    MainSidebarModel model;

    // The move operation captures `this`, so a Sidebar has to stay where it was built for as long
    // as its model can call back.
    explicit Sidebar(const QStringList& names, int active = 0)
        : presets(names, active)
        , model(*presets.store, [this](const QSet<int>& from, int to) {
            // Recorded before the store changes, so the offsets and the destination both refer to
            // the old order. With four presets, moving the first to the end is recorded as offset
            // 0 to gap 4, not 3.
            moves.append({from, to});
            presets.store->move(from, to);
        }) {}

    // Looks the name up afresh on each call, since an index taken before the model resets is no
    // longer valid afterwards.
    QModelIndex rowOf(const QString& name) const {
        return model.index(model.row(MainSidebarItem::preset(presets.idOf(name))));
    }
};

// A paint device that keeps the text drawn on it, run by run, and nothing else.
class TextRecorder : public QPaintDevice {
public:
    struct Run {
        QPointF origin;
        QString text;
    };

    // The lines of text drawn, top to bottom, each its runs joined from left to right.
    QStringList lines() const {
        // Ordered maps do the sorting, by baseline and then by x, so the order of drawing does not
        // matter. Runs form one line only if their y is exactly equal. "Custom" at x 10 and " ·
        // llama3" at x 60 on one baseline give "Custom · llama3".
        std::map<qreal, std::map<qreal, QString>> byBaseline;
        for (const Run& run : m_engine.runs)
            byBaseline[run.origin.y()][run.origin.x()] += run.text;
        QStringList shown;
        for (const auto& [baseline, runs] : byBaseline) {
            QString line;
            for (const auto& [x, text] : runs)
                line += text;
            shown.append(line);
        }
        return shown;
    }

    QPaintEngine* paintEngine() const override { return &m_engine; }

protected:
    // Describes a fixed surface of 2000 by 200 at 96 dpi, wider than the 1600 the subtitle test
    // paints into.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return 2000;
        case PdmHeight:
            return 200;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Must agree with the plain ratio of 1 above: Qt expects the ratio multiplied by its
            // own scale factor here.
            return int(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        default:
            return 0;
        }
    }

private:
    // Claiming all features asks QPainter to pass primitives on instead of emulating them, which
    // could turn text into something that no longer carries its string.
    struct Engine : QPaintEngine {
        QList<Run> runs;
        Engine()
            : QPaintEngine(AllFeatures) {}
        // QPainter refuses to start on a device whose engine returns false here, and nothing would
        // then be recorded.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        // A single drawText can arrive as several items, for instance where the font or script
        // changes, which is why lines are joined from runs later.
        void drawTextItem(const QPointF& origin, const QTextItem& item) override {
            runs.append({origin, item.text()});
        }
        // Qt's default versions of several of these fall back on one another, such as an image
        // drawn as a pixmap or an ellipse as a path. Empty bodies end that chain, so shapes leave
        // no trace.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPoints(const QPointF*, int) override {}
        Type type() const override { return User; }
    };
    // Mutable because paintEngine() is const in Qt yet has to hand out a pointer through which
    // painting changes the engine.
    mutable Engine m_engine;
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot without the ending then runs once per row of it.
class TestMainSidebar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void subtitle_data() {
        QTest::addColumn<QString>("providerID");
        QTest::addColumn<QString>("customBaseURL");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("cloud with a model") << "groq"
                                            << ""
                                            << "openai/gpt-oss-120b"
                                            << "Groq · openai/gpt-oss-120b";
        // On device the model is left out of the subtitle even though the preset has one.
        QTest::newRow("on device with a model") << "onDevice"
                                                << ""
                                                << "some-model"
                                                << "On Device";
        // With no model the separator goes too, leaving the provider's name alone.
        QTest::newRow("cloud without a model") << "openai"
                                               << ""
                                               << ""
                                               << "OpenAI";
        QTest::newRow("custom with a model") << "custom"
                                             << "http://localhost:11434/v1"
                                             << "llama3"
                                             << "Custom · llama3";
        // Same subtitle as the row above, which shows that the base URL has no part in it.
        QTest::newRow("custom without a base URL") << "custom"
                                                   << ""
                                                   << "llama3"
                                                   << "Custom · llama3";
        // A model id from an imported file can hold anything; the row still shows one line.
        QTest::newRow("a model with a line break") << "custom"
                                                   << ""
                                                   << "llama3\nq4"
                                                   << "Custom · llama3\nq4";
    }
    // Checks the subtitle twice: as the row composes it, line break included, and as the delegate
    // paints it.
    void subtitle() {
        QFETCH(QString, providerID);
        QFETCH(QString, customBaseURL);
        QFETCH(QString, model);
        QFETCH(QString, subtitle);
        Preset preset = windowfixture::named(QStringLiteral("P"));
        preset.providerID = providerID;
        // An empty column stands for no URL at all, so the preset gets nullopt and not an empty
        // string.
        preset.customBaseURL =
            customBaseURL.isEmpty() ? std::nullopt : std::optional<QString>(customBaseURL);
        preset.model = model;
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((PresetSidebarRow{preset, false}).subtitle(), subtitle);

        // What the row shows, wide enough for nothing to be elided: the name, and under it
        // the subtitle in one line, the separator a middle dot between spaces.
        Sidebar s({});
        // The model was built on a store with no presets; it picks this one up, and row 1 below is
        // the first place after the header.
        s.presets.store->setPresets({preset});
        MainSidebarList list;
        list.setModel(&s.model);
        // A view does not take ownership of its delegate, so the list is made its parent to free
        // it.
        auto* delegate = new quillet::MainSidebarDelegate(&list);
        list.setItemDelegate(delegate);
        QStyleOptionViewItem option;
        // Copies the widget's state, palette and font metrics but not the item font, which is why
        // that is set separately below.
        option.initFrom(&list);
        option.widget = &list;
        option.font = list.font();
        const QModelIndex row = s.model.index(1);
        option.rect = QRect(QPoint(0, 0), QSize(1600, delegate->sizeHint(option, row).height()));
        TextRecorder shown;
        QPainter painter(&shown);
        delegate->paint(&painter, option, row);
        // Ends painting explicitly, so the device is released before its lines are read.
        painter.end();
        // The whole list is compared, so an extra line of text would fail as well. For
        // "llama3\nq4" the second line must read "Custom · llama3 q4".
        QCOMPARE(shown.lines(),
                 (QStringList{QStringLiteral("P"), QString(subtitle).replace(u'\n', u' ')}));
    }

    void onlyTheActiveRowCarriesTheMark() {
        Sidebar s({"Fix", "Make Concise", "Improve Prompt"}, 1);
        for (const QString& name : s.presets.names()) {
            const QModelIndex row = s.rowOf(name);
            const bool active = name == QLatin1String("Make Concise");
            QCOMPARE(row.data(Qt::DisplayRole).toString(), name);
            QCOMPARE(row.data(MainSidebarModel::IsActiveRole).toBool(), active);
            // Inactive rows must give empty text; toString() makes a missing value and an empty
            // string look the same here.
            QCOMPARE(row.data(MainSidebarModel::AccessibleValueRole).toString(),
                     active ? QStringLiteral("Active preset") : QString());
            QCOMPARE(row.data(Qt::ToolTipRole).toString(),
                     active ? QStringLiteral("The hotkey runs this preset")
                            : QStringLiteral("Choose Use Preset to run this from the hotkey"));
            // The spoken name is the same form for active and inactive rows; the active state is
            // carried by the value role alone.
            QCOMPARE(row.data(Qt::AccessibleTextRole).toString(),
                     name + QStringLiteral(", Groq · openai/gpt-oss-120b"));
        }
        // The mark follows the store.
        s.presets.store->selectPreset(s.presets.idOf(QStringLiteral("Fix")));
        QVERIFY(s.rowOf(QStringLiteral("Fix")).data(MainSidebarModel::IsActiveRole).toBool());
        QVERIFY(
            !s.rowOf(QStringLiteral("Make Concise")).data(MainSidebarModel::IsActiveRole).toBool());
    }

    // A saved edit redraws the rows; only a change of which presets stand where rebuilds them,
    // which would cost the list its current row.
    void rowsRebuildOnlyWhenTheOrderChanges() {
        Sidebar s({"A", "B"});
        QSignalSpy resets(&s.model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&s.model, &QAbstractItemModel::dataChanged);
        // A copy with its id intact, so the rename leaves the same presets in the same places.
        Preset renamed = s.presets.store->presets().at(1);
        renamed.name = QStringLiteral("B2");
        s.presets.store->update(renamed);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(s.model.index(2).data().toString(), QStringLiteral("B2"));

        s.presets.store->add(windowfixture::named(QStringLiteral("C")));
        QCOMPARE(resets.size(), 1);
        // The header, three presets and Settings.
        QCOMPARE(s.model.rowCount(), 5);
        // Destination 3 is the gap after the last of three presets: A, B2, C becomes B2, C, A,
        // which puts B2 in row 1.
        s.presets.store->move({0}, 3);
        QCOMPARE(resets.size(), 2);
        QCOMPARE(s.model.index(1).data().toString(), QStringLiteral("B2"));
    }

    void rowsAreTheHeaderThePresetsAndSettings() {
        Sidebar s({"A", "B"});
        QCOMPARE(s.model.rowCount(), 4);
        QCOMPARE(s.model.index(0).data().toString(), QStringLiteral("Presets"));
        QCOMPARE(s.model.flags(s.model.index(0)) & Qt::ItemIsSelectable, Qt::NoItemFlags);
        // The header stands for no item, so asking for one gives nullopt.
        QCOMPARE(s.model.item(0), std::nullopt);
        QCOMPARE(s.model.index(3).data().toString(), QStringLiteral("Settings"));
        QCOMPARE(s.model.item(3), std::optional(MainSidebarItem::settings()));
        QVERIFY(s.model.flags(s.model.index(3)) & Qt::ItemIsSelectable);
        // Only presets are dragged, and nothing is dropped onto a row.
        QVERIFY(!(s.model.flags(s.model.index(3)) & Qt::ItemIsDragEnabled));
        QVERIFY(s.model.flags(s.model.index(1)) & Qt::ItemIsDragEnabled);
        QVERIFY(!(s.model.flags(s.model.index(1)) & Qt::ItemIsDropEnabled));
        // A fresh id belongs to no preset, and an item without a row is reported as -1.
        QCOMPARE(s.model.row(MainSidebarItem::preset(QUuid::createUuid())), -1);
    }

    // Drag the named rows and drop them before `row` (sidebar rows: 0 is the header, the
    // presets follow, then Settings; -1 is past the last row).
    void moves_data() {
        QTest::addColumn<QString>("path"); // "drop" or "moveRows"
        QTest::addColumn<QStringList>("dragged");
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<int>("destination");
        QTest::addColumn<QStringList>("order");
        // Both ways of moving must agree, so they share these cases.
        for (const QString& path : {QStringLiteral("drop"), QStringLiteral("moveRows")}) {
            const QByteArray p = path.toUtf8();
            QTest::newRow(p + ": first below the last")
                << path << QStringList{"A"} << 5 << QList<int>{0} << 4
                << QStringList{"B", "C", "D", "A"};
            QTest::newRow(p + ": last to the top") << path << QStringList{"D"} << 1 << QList<int>{3}
                                                   << 0 << QStringList{"D", "A", "B", "C"};
            QTest::newRow(p + ": middle down one") << path << QStringList{"B"} << 4 << QList<int>{1}
                                                   << 3 << QStringList{"A", "C", "B", "D"};
            QTest::newRow(p + ": middle up one") << path << QStringList{"C"} << 2 << QList<int>{2}
                                                 << 1 << QStringList{"A", "C", "B", "D"};
            // A move that changes nothing still reaches the move operation once, with B's own
            // offset as its destination.
            QTest::newRow(p + ": onto its own place")
                << path << QStringList{"B"} << 2 << QList<int>{1} << 1
                << QStringList{"A", "B", "C", "D"};
            QTest::newRow(p + ": above the header lands at the top")
                << path << QStringList{"C"} << 0 << QList<int>{2} << 0
                << QStringList{"C", "A", "B", "D"};
            QTest::newRow(p + ": below Settings lands at the end")
                << path << QStringList{"B"} << 6 << QList<int>{1} << 4
                << QStringList{"A", "C", "D", "B"};
        }
        // C is dragged before A, yet A lands first: the rows keep their sidebar order, not the
        // order of selection. This is for drops alone, since moveRows takes one unbroken range.
        QTest::newRow("drop: two rows to the end keep their order")
            << "drop" << QStringList{"C", "A"} << -1 << QList<int>{0, 2} << 4
            << QStringList{"B", "D", "A", "C"};
        QTest::newRow("moveRows: two rows up")
            << "moveRows" << QStringList{"C", "D"} << 1 << QList<int>{2, 3} << 0
            << QStringList{"C", "D", "A", "B"};
    }
    void moves() {
        QFETCH(QString, path);
        QFETCH(QStringList, dragged);
        QFETCH(int, row);
        QFETCH(QList<int>, offsets);
        QFETCH(int, destination);
        QFETCH(QStringList, order);
        Sidebar s({"A", "B", "C", "D"});
        QModelIndexList indexes;
        for (const QString& name : dragged)
            indexes.append(s.rowOf(name));

        if (path == QLatin1String("drop")) {
            // The caller owns what mimeData() returns, so it is held in a unique_ptr.
            std::unique_ptr<QMimeData> data(s.model.mimeData(indexes));
            QVERIFY(data);
            // Asked first, as a view does before it drops. The empty parent index means a place
            // between rows, not on one.
            QVERIFY(s.model.canDropMimeData(data.get(), Qt::MoveAction, row, 0, {}));
            QVERIFY(s.model.dropMimeData(data.get(), Qt::MoveAction, row, 0, {}));
        } else {
            // Passes only the first row and a count, so `dragged` has to list neighbouring rows
            // from top to bottom. C and D give row 3 and count 2.
            QVERIFY(s.model.moveRows({}, indexes.first().row(), int(indexes.size()), {}, row));
        }
        QCOMPARE(s.moves.size(), 1);
        // Compared as sets, because the operation receives offsets without any order.
        QCOMPARE(s.moves.first().first, QSet<int>(offsets.begin(), offsets.end()));
        QCOMPARE(s.moves.first().second, destination);
        QCOMPARE(s.presets.names(), order);
        // Four presets plus the header and Settings: a drop moves rows and must not insert copies
        // of them.
        QCOMPARE(s.model.rowCount(), 6);
    }

    void onlyPresetRowsMove() {
        Sidebar s({"A", "B"});
        // The header and Settings are not presets; a drop onto a row is not a place.
        QVERIFY(!s.model.moveRows({}, 0, 1, {}, 3));
        QVERIFY(!s.model.moveRows({}, 3, 1, {}, 1));
        QVERIFY(!s.model.mimeData({s.model.index(0), s.model.index(3)}));
        std::unique_ptr<QMimeData> data(s.model.mimeData({s.rowOf(QStringLiteral("A"))}));
        QVERIFY(!s.model.dropMimeData(data.get(), Qt::MoveAction, -1, 0, s.model.index(2)));
        // Row 3 is a valid place, just before Settings, so it is the copy action that gets this
        // drop refused.
        QVERIFY(!s.model.dropMimeData(data.get(), Qt::CopyAction, 3, 0, {}));
        // A preset deleted while dragged takes the drop with it.
        s.presets.store->deletePreset(s.presets.idOf(QStringLiteral("A")));
        QVERIFY(!s.model.dropMimeData(data.get(), Qt::MoveAction, 3, 0, {}));
        // None of the refused calls may have reached the move operation.
        QVERIFY(s.moves.isEmpty());
    }

    // Where a drop on screen lands: the upper half of a row is before it, the lower half
    // after it, below every row is the end.
    void dropsLandBetweenRows() {
        Sidebar s({"A", "B", "C"});
        MainSidebarList list;
        list.setModel(&s.model);
        list.setItemDelegate(new quillet::MainSidebarDelegate(&list));
        list.resize(240, 400);
        // The list has to be shown and exposed first, so that the rectangles below come from a
        // finished layout.
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QRect b = list.visualRect(s.rowOf(QStringLiteral("B")));
        // B is in row 2, so its upper half gives 2 and its lower half gives 3, the row of C.
        QCOMPARE(list.dropRow(QPoint(20, b.top() + 2)), 2);
        QCOMPARE(list.dropRow(QPoint(20, b.bottom() - 2)), 3);
        // Settings is row 4 here. The list's height of 400 is meant to leave empty space under it
        // for the point 20 pixels below.
        const QRect settings = list.visualRect(s.model.index(4));
        QCOMPARE(list.dropRow(QPoint(20, settings.bottom() + 20)), -1);
        // Every preset row has the same height, active or not, and the rows paint.
        QCOMPARE(list.visualRect(s.rowOf(QStringLiteral("A"))).height(), b.height());
        // Grabbing renders the list through the delegate; only the existence of an image is
        // checked, not its content.
        QVERIFY(!list.grab().isNull());
    }
};

// Supplies main() with an application object, which the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMainSidebar)
#include "tst_main_sidebar.moc"
