// Flows that wait for something to happen once: every waiter goes on, from the event loop, however
// the thing they wait for ends; at once when it is destroyed without happening.
#include "state/completer.h"

#include <QPointer>
#include <QTest>

#include <QCoroTask>

using namespace beamup;

namespace {

enum class Ending { completed, completedThenDeletedLater, completedThenDeletesFlushed, destroyed };

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestCompleter : public QObject {
    Q_OBJECT

private slots:
    void everyWaiterGoesOn_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::newRow("completed") << Ending::completed;
        QTest::newRow("completed, then deleted later") << Ending::completedThenDeletedLater;
        // As a stop's completer is, and deferred deletes handled before anything else.
        QTest::newRow("completed, deleted later, deletes handled first") << Ending::completedThenDeletesFlushed;
        QTest::newRow("destroyed without completing") << Ending::destroyed;
    }

    void everyWaiterGoesOn()
    {
        QFETCH(Ending, ending);
        QPointer<Completer> completer = new Completer;
        int resumed = 0;
        for (int i = 0; i < 2; ++i)
            QCoro::connect(completer->wait(), this, [&resumed] { ++resumed; });
        QCoreApplication::processEvents();
        QCOMPARE(resumed, 0);

        if (ending == Ending::destroyed) {
            // At once: when it goes with the program, no event loop turns again.
            delete completer;
            QCOMPARE(resumed, 2);
        } else {
            completer->complete();
            // Never inside `complete` itself.
            QCOMPARE(resumed, 0);
            if (ending != Ending::completed)
                completer->deleteLater();
            if (ending == Ending::completedThenDeletesFlushed) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QVERIFY(!completer);
            }
        }
        QTRY_COMPARE(resumed, 2);
        delete completer;
    }

    void completedBeforeTheWait()
    {
        Completer completer;
        completer.complete();
        completer.complete();
        QVERIFY(completer.isComplete());
        bool resumed = false;
        QCoro::connect(completer.wait(), this, [&resumed] { resumed = true; });
        QTRY_VERIFY(resumed);
    }
};

QTEST_GUILESS_MAIN(TestCompleter)
#include "test_completer.moc"
