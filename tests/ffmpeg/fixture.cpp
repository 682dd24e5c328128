/*
 * Finds and reads the ffmpeg tests' fixture files under the source tree, ending the whole run with
 * qFatal when one cannot be opened.
 */
#include "fixture.h"

#include "test_folders.h"

#include <QFile>

namespace beamup::test {

QString fixturePath(const QString &name)
{
    return sourceDir() + QStringLiteral("/tests/ffmpeg/fixtures/") + name;
}

QString fixture(const QString &name)
{
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture missing: %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

} // namespace beamup::test
