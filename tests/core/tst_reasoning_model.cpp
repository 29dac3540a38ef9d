/*
 * Pins which model names count as reasoning models, one table row per name, and shows that a
 * telling fragment matches in either letter case and in the middle of a longer name.
 */
#include "core/reasoning_model.h"

#include <QTest>

using namespace quillet;

class TestReasoningModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isReasoningModel_data();
    void isReasoningModel();
};

void TestReasoningModel::isReasoningModel_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("expected");

    QTest::newRow("default preset model") << "openai/gpt-oss-120b" << true;
    QTest::newRow("capital letters") << "OpenAI/GPT-OSS-20B" << true;
    QTest::newRow("o1 anywhere") << "chatgpt-o1-preview" << true;
    QTest::newRow("o3") << "o3" << true;
    QTest::newRow("o4-mini") << "O4-Mini-High" << true;
    // The o4 fragment alone is not enough: the row above matches with mini after it, this one must
    // not.
    QTest::newRow("o4 without mini") << "gpt-o4" << false;
    QTest::newRow("r1 inside a name") << "deepseek-r1-distill" << true;
    QTest::newRow("reasoning word") << "grok-3-mini-Reasoning" << true;
    QTest::newRow("no fragment") << "llama-3.3-70b-versatile" << false;
    QTest::newRow("empty") << "" << false;
}

void TestReasoningModel::isReasoningModel() {
    QFETCH(QString, model);
    QFETCH(bool, expected);
    QCOMPARE(quillet::isReasoningModel(model), expected);
}

// No widgets are involved, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(TestReasoningModel)
#include "tst_reasoning_model.moc"
