#include "core/reader_pool.h"

#include <QCoreApplication>
#include <QPointer>

namespace beamup {

QThreadPool &ReaderPool::pool()
{
    // Made again should a program make a second application object after the first has gone.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("readers"));
    }
    return *pool;
}

} // namespace beamup
